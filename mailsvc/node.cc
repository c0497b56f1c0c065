#include "mailsvc/node.h"

#include <unistd.h>

#include "common/log_line.h"
#include "common/package_paths.h"
#include "common/platform/olibc_file.h"
#include "mailsvc/testing.h"

namespace mailsvc {
namespace {

// Long enough for any value of the file (paths, addresses, host IDs).
constexpr int kValueCapacity = 4096;

std::string& NodeFilePath() {
  static std::string path = orva::kNodeFile;
  return path;
}

}  // namespace

const std::string& NodeFile() { return NodeFilePath(); }

std::string NodeSetting(const char* key) {
  const std::string& file = NodeFile();
  if (access(file.c_str(), F_OK) != 0) return "";
  char value[kValueCapacity];
  if (OLIBCFileGetKeyValue(file.c_str(), key, value, sizeof(value), 0) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read [%s] from node file [%s]", key, file.c_str());
    return "";
  }
  return value;
}

int SetNodeSetting(const char* key, const std::string& value) {
  if (OLIBCFileSetKeyValue(NodeFile().c_str(), key, value.c_str(), "%s= %s\n") < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot set [%s] in node file [%s]", key, NodeFile().c_str());
    return -1;
  }
  return 0;
}

void testing::SetNodeFile(const std::string& path) { NodeFilePath() = path; }

void testing::ResetNodeFile() { NodeFilePath() = orva::kNodeFile; }

}  // namespace mailsvc
