// orva_scanner_procs run for real in a sandbox world, on this machine's
// memory: the scanner template gets its worker count.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/sandbox/world.h"

namespace {

using namespace orva::sandbox;

const std::string kProgram = std::string(kBinDir) + "/orva_scanner_procs";
const char kTemplate[] = "/var/packages/Brevant-Server/target/etc/template/mailscanner.template";

// The worker count this machine should get, from /proc/meminfo: one per
// whole GiB of memory plus one, at most 10.
std::string ExpectedWorkers() {
  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  long long kib = 0;
  meminfo >> label >> kib;
  EXPECT_EQ(label, "MemTotal:");
  long long workers = kib / 1024 / 1024 + 1;
  return std::to_string(workers > 10 ? 10 : workers);
}

TEST(ScannerProcs, WritesMaxChildrenIntoTheTemplate) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"replaced in place", "Run As User = postfix\nMax Children = 3\nLog Speed = no\n",
       "Run As User = postfix\nMax Children= " + ExpectedWorkers() + "\nLog Speed = no\n"},
      {"added when missing", "Run As User = postfix\n",
       "Run As User = postfix\nMax Children= " + ExpectedWorkers() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.WriteFile(kTemplate, c.before, 0640);
    RunResult result = world.Run(kProgram, {"ignored"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(world.ReadFile(kTemplate), c.after);
  }
}

TEST(ScannerProcs, ATemplateThatCannotBeWrittenFails) {
  World world;  // no template folder
  RunResult result = world.Run(kProgram);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_FALSE(world.Exists(kTemplate));
}

}  // namespace
