// Shared pieces of the orva_store_tool black-box tests: the usage text, and
// a fixture with one node (node-a) on the store engine of the test's
// parameter.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sandbox/cluster_worlds.h"

namespace store_tool_test {

using orva::sandbox::ClusterWorlds;
using orva::sandbox::NodeIdentity;
using orva::sandbox::RunResult;

// The usage text after the platform's two-line banner.
extern const char kUsage[];

const NodeIdentity kNodeA{"node-a", "10.0.0.1", "eth0", true};
const NodeIdentity kNodeB{"node-b", "10.0.0.2", "eth1", false};

// True when out is the banner (two lines) followed by the usage text.
::testing::AssertionResult IsUsage(const std::string& out);

// The messages of the run's error lines (level 3, facility mail).
std::vector<std::string> Errors(const RunResult& result);
// True when one error line ends with text (the "<source>:<line> " prefix
// aside).
bool LoggedError(const RunResult& result, const std::string& text);

// The store key of a synchronised file's path.
inline std::string FileKey(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '_';
  }
  return "sync_file-" + path;
}

class OneNode : public ::testing::TestWithParam<std::string> {
 protected:
  OneNode() : cluster_(GetParam(), {kNodeA}) {}
  RunResult Tool(const std::vector<std::string>& args) { return cluster_.Tool(0, args); }
  ClusterWorlds cluster_;
};

}  // namespace store_tool_test
