// sdk::WriteFileContent's failures: a folder that is not there, and a write
// cut short (the file-size limit stands in for a full disk), after which no
// partial file is left.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/mailsvc/audit.h"

namespace {

using brevantserver::audit::sdk::FileSystemError;
using brevantserver::audit::sdk::WriteFileContent;

// Each test gets a new folder from mkdtemp under /tmp, and the folder is removed with everything
// in it afterwards.
class WriteFileContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/write_file_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  std::string dir_;
};

// Returns the FileSystemError code of a write, or -1 when the write succeeds. Any other exception
// passes through.
int CodeOf(const std::string& path, const std::string& content) {
  try {
    WriteFileContent(path, content);
  } catch (const FileSystemError& e) {
    return e.code();
  }
  return -1;
}

TEST_F(WriteFileContentTest, MissingFolderIsNoSuchFile) {
  EXPECT_EQ(CodeOf(dir_ + "/missing/a.txt", "x"), brevantserver::audit::sdk::FS_ERROR_NO_SUCH_FILE);
}

TEST_F(WriteFileContentTest, AWriteCutShortLeavesNoPartialFile) {
  const std::string path = dir_ + "/big.bin";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child process so the test process keeps its own limit. Ignoring SIGXFSZ
  // makes a write past 4096 bytes fail with an error instead of killing the child, and the exit
  // status carries the code.
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(CodeOf(path, std::string(65536, 'x')));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), brevantserver::audit::sdk::FS_ERROR_IO);
  struct stat st;
  // The partly written file must have been removed.
  EXPECT_NE(lstat(path.c_str(), &st), 0);
}

TEST_F(WriteFileContentTest, WritesANewPrivateFile) {
  const std::string path = dir_ + "/a.txt";
  // The embedded zero byte checks that all 3 bytes are written, not just the bytes up to the NUL.
  EXPECT_EQ(CodeOf(path, std::string("a\0b", 3)), -1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
