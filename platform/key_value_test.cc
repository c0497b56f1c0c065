/*
 * Tests for reading and writing key values in configuration files: the line forms the reader
 * accepts, its failures, unreadable files (checked in a child process that drops to uid 65534),
 * replacement that keeps indentation and the other lines, write-then-read round trips, owner and
 * mode preservation, rejection of input that would change the file's shape, and a write that fails
 * part way under a file-size limit.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/platform/olibc_err.h"
#include "common/platform/olibc_file.h"
#include "platform/test_support.h"

namespace {

using orva_platform_test::ListFolder;
using orva_platform_test::LogCapture;
using orva_platform_test::ReadFile;
using orva_platform_test::RunInChild;
using orva_platform_test::TempDir;
using orva_platform_test::WriteFile;

TEST(GetKeyValue, ParsesTheLineForms) {
  TempDir dir;
  std::string file = dir.File("conf");
  struct Case {
    const char* contents;
    int result;
    const char* value;
  } cases[] = {
      {"mail_plugins= quota notify\n", 1, "quota notify"},
      {"mail_plugins = quota\n", 1, "quota"},
      {"mail_plugins=quota", 1, "quota"},
      {"  mail_plugins\t=  quota \n", 1, " quota "},   // one blank after "=" is the separator
      {"mail_plugins= \n", 1, ""},
      {"mail_plugins=\r\n", 1, ""},
      {"# mail_plugins = old\nmail_plugins = new\n", 1, "new"},
      {"mail_plugins = first\nmail_plugins = second\n", 1, "first"},
      {"mail_plugins_extra = x\nmail = y\n", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    WriteFile(file, c.contents);
    // The buffer starts out as "dirty", so the cases expecting 0 and "" prove the reader clears it
    // even when the key is absent.
    char buffer[512] = "dirty";
    EXPECT_EQ(OLIBCFileGetKeyValue(file.c_str(), "mail_plugins", buffer, sizeof(buffer), 0), c.result)
        << c.contents;
    EXPECT_STREQ(buffer, c.value) << c.contents;
  }
}

TEST(GetKeyValue, Failures) {
  TempDir dir;
  char buffer[8];
  EXPECT_LT(OLIBCFileGetKeyValue(dir.File("missing").c_str(), "k", buffer, sizeof(buffer), 0), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_NOT_FOUND);
  // The buffer holds 8 bytes: "1234567" plus its NUL fits exactly, while the 8-byte "12345678"
  // cannot.
  WriteFile(dir.File("conf"), "k= 1234567\nlong= 12345678\n");
  EXPECT_EQ(OLIBCFileGetKeyValue(dir.File("conf").c_str(), "k", buffer, sizeof(buffer), 0), 1);
  EXPECT_LT(OLIBCFileGetKeyValue(dir.File("conf").c_str(), "long", buffer, sizeof(buffer), 0), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_TOO_SMALL);
  // Any flags value other than 0 is rejected.
  EXPECT_LT(OLIBCFileGetKeyValue(dir.File("conf").c_str(), "k", buffer, sizeof(buffer), 1), 0);
}

// A file that exists but cannot be read (no permission for the caller, a
// folder at the path) is a failure with a log line naming the file, never an
// empty answer; a write does not replace what it could not read.
TEST(KeyValue, UnreadableFileIsAFailureAndStaysAsItWas) {
  TempDir dir;
  std::string file = dir.File("conf");
  WriteFile(file, "k= 1\n");
  // The folder is writable by everyone, so the child could create files in it; the later
  // ListFolder check therefore shows that no temporary or replacement file was made.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);  // root's, unreadable to others
  // Dropping to uid and gid 65534 cannot be undone, so it happens in a child process. Each failing
  // step returns its own code from 2 to 7, and 0 means every check passed.
  int status = RunInChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    LogCapture log;
    char buffer[16] = "dirty";
    if (OLIBCFileGetKeyValue(file.c_str(), "k", buffer, sizeof(buffer), 0) >= 0) return 3;
    // Even on failure the buffer must hold "", never the "dirty" it started with.
    if (OLIBCErrGet() != OLIBC_ERR_PERMISSION || buffer[0] != '\0') return 4;
    if (!log.ErrorLogged("key_value:") || !log.ErrorLogged("read " + file + " failed, Permission denied")) {
      return 5;
    }
    if (OLIBCFileSetKeyValue(file.c_str(), "k", "2", "%s= %s\n") >= 0) return 6;
    return OLIBCErrGet() == OLIBC_ERR_PERMISSION ? 0 : 7;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(file), "k= 1\n");
  EXPECT_EQ(ListFolder(dir.path()), "conf");

  std::string folder = dir.File("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  LogCapture log;
  char buffer[16];
  // Reading a folder is a failure reported as OLIBC_ERR_IO, not an empty answer.
  EXPECT_LT(OLIBCFileGetKeyValue(folder.c_str(), "k", buffer, sizeof(buffer), 0), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_IO);
  // Setting fails too, because only a missing file counts as empty.
  EXPECT_LT(OLIBCFileSetKeyValue(folder.c_str(), "k", "2", "%s= %s\n"), 0);
  EXPECT_TRUE(log.ErrorLogged("read " + folder + " failed, Is a directory"));
  EXPECT_EQ(ListFolder(dir.path()), "conf folder");
}

TEST(SetKeyValue, ReplacesTheKeysLineAndKeepsTheRest) {
  TempDir dir;
  std::string file = dir.File("conf");
  WriteFile(file, "# comment\nprotocol imap {\n  mail_plugins = $mail_plugins quota\n}\nlast = 1");
  ASSERT_EQ(OLIBCFileSetKeyValue(file.c_str(), "mail_plugins", "quota notify", "%s= %s\n"), 0);
  // The two-blank indentation inside the block is kept, and the whole old value "$mail_plugins
  // quota" is replaced.
  EXPECT_EQ(ReadFile(file),
            "# comment\nprotocol imap {\n  mail_plugins= quota notify\n}\nlast = 1");
  // A key holding a space is accepted; it is appended after a line break is added to the
  // unterminated "last = 1".
  ASSERT_EQ(OLIBCFileSetKeyValue(file.c_str(), "Max Children", "7", "%s = %s\n"), 0);
  EXPECT_EQ(ReadFile(file),
            "# comment\nprotocol imap {\n  mail_plugins= quota notify\n}\nlast = 1\nMax Children = 7\n");
  // "100%" reaches the file intact because it is passed as a %s argument rather than as part of
  // the format.
  ASSERT_EQ(OLIBCFileSetKeyValue(file.c_str(), "last", "100%", "%s=%s\n"), 0);
  EXPECT_EQ(ReadFile(file),
            "# comment\nprotocol imap {\n  mail_plugins= quota notify\n}\nlast=100%\nMax Children = 7\n");
}

TEST(SetKeyValue, WhatIsWrittenReadsBackUnchanged) {
  TempDir dir;
  std::string file = dir.File("extra_plugins");  // created by the first write
  // Leading, empty, inner and trailing blanks and an embedded '=' each read back unchanged,
  // because the reader drops exactly the one blank that "%s= %s" writes.
  for (const char* value : {" notify", "", "a  b ", "x=y"}) {
    ASSERT_EQ(OLIBCFileSetKeyValue(file.c_str(), "mail_plugins", value, "%s= %s\n"), 0);
    char buffer[512];
    ASSERT_EQ(OLIBCFileGetKeyValue(file.c_str(), "mail_plugins", buffer, sizeof(buffer), 0), 1);
    EXPECT_STREQ(buffer, value);
  }
  // Each write replaced the line before it, so one line remains.
  EXPECT_EQ(ReadFile(file), "mail_plugins= x=y\n");
}

TEST(SetKeyValue, KeepsOwnerAndModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string file = dir.File("conf");
  WriteFile(file, "k= 1\n");
  // Changing the owner needs privilege. The test then checks that a rewrite keeps the uid, gid and
  // mode, and leaves only "conf" in the folder.
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(OLIBCFileSetKeyValue(file.c_str(), "k", "2", "%s= %s\n"), 0);
  struct stat status;
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(ListFolder(dir.path()), "conf");
}

TEST(SetKeyValue, RejectsWhatWouldChangeTheFilesShape) {
  TempDir dir;
  std::string file = dir.File("conf");
  WriteFile(file, "k= 1\n");
  struct Case {
    const char* key;
    const char* value;
    const char* format;
  } cases[] = {
      {"k", "1\nroot_login= yes", "%s= %s\n"},
      {"k\nx", "1", "%s= %s\n"},
      {"k=x", "1", "%s= %s\n"},
      {"", "1", "%s= %s\n"},
      {"k", "1", "%s= %d\n"},
      {"k", "1", "%s= %s %s\n"},
      {"k", "1", "%s\n"},
  };
  // Each case would add a line or key, has an empty key, or has a format that is not exactly two
  // %s; each must fail, and the file must keep its old contents.
  for (const Case& c : cases) {
    EXPECT_LT(OLIBCFileSetKeyValue(file.c_str(), c.key, c.value, c.format), 0) << c.key << c.format;
  }
  EXPECT_EQ(ReadFile(file), "k= 1\n");
}

// A write that fails half way (a file-size limit makes it fail like a full
// disk) leaves the old file whole and no temporary file behind.
TEST(SetKeyValue, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  std::string file = dir.File("conf");
  std::string old_contents = "k= 1\n";
  WriteFile(file, old_contents);
  int result = RunInChild([&] {
    // With SIGXFSZ ignored, going past the limit makes the write fail with an error instead of
    // killing the child; the limit of 16 bytes is far below the 4096-byte line.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string big(4096, 'v');
    return OLIBCFileSetKeyValue(file.c_str(), "k", big.c_str(), "%s= %s\n") < 0 &&
                   OLIBCErrGet() == OLIBC_ERR_NO_SPACE
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
  // The failed write must leave the old contents in place and no leftover file in the folder.
  EXPECT_EQ(ReadFile(file), old_contents);
  EXPECT_EQ(ListFolder(dir.path()), "conf");
}

}  // namespace
