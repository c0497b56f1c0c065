#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/platform/olibc_err.h"
#include "common/platform/orva_file.h"
#include "platform/test_support.h"

namespace {

using orva_platform_test::ListFolder;
using orva_platform_test::LogCapture;
using orva_platform_test::ReadFile;
using orva_platform_test::RunInChild;
using orva_platform_test::TempDir;
using orva_platform_test::WriteFile;

// The importer's options: words 0, 1, 3 and 4.
ORVA_COPY_OPTIONS ImporterOptions() {
  ORVA_COPY_OPTIONS options;
  memset(&options, 0, sizeof(options));
  options.overwrite = 1;
  options.keep_target_owner = 1;
  options.sync_folder = 1;
  options.regular_source = 1;
  return options;
}

mode_t ModeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class CopyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 1000; ++i) content_ += "row " + std::to_string(i) + "\n";
    WriteFile(source_, content_);
    WriteFile(target_, "old database");
    ASSERT_EQ(chmod(source_.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
  }

  TempDir dir_;
  std::string content_;
  std::string source_ = dir_.File("work.db");
  std::string target_ = dir_.File("main.db");
};

TEST_F(CopyFile, ReplacesTheTargetWithAWholeCopy) {
  ASSERT_EQ(chown(target_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(target_.c_str(), 0640), 0);
  ORVA_COPY_OPTIONS options = ImporterOptions();
  ASSERT_EQ(ORVACopyFileI(source_.c_str(), target_.c_str(), &options, -1, 7), 0);
  EXPECT_EQ(ReadFile(target_), content_);
  struct stat status;
  ASSERT_EQ(stat(target_.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);  // the replaced file's owner and mode are kept
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(ListFolder(dir_.path()), "main.db out work.db");
}

TEST_F(CopyFile, ModeComesFromTheSourceOrTheCaller) {
  ORVA_COPY_OPTIONS options;
  memset(&options, 0, sizeof(options));
  options.overwrite = 1;  // the rotation's options: words 0, 3 and 4
  options.sync_folder = 1;
  options.regular_source = 1;
  ASSERT_EQ(ORVACopyFileI(source_.c_str(), target_.c_str(), &options, -1, 0), 0);
  EXPECT_EQ(ModeOf(target_), 0600u);
  ASSERT_EQ(ORVACopyFileI(source_.c_str(), dir_.File("out/new.db").c_str(), &options, 0644, 0), 0);
  EXPECT_EQ(ModeOf(dir_.File("out/new.db")), 0644u);
  EXPECT_EQ(ReadFile(dir_.File("out/new.db")), content_);
}

TEST_F(CopyFile, RefusalsLeaveTheTargetAlone) {
  ORVA_COPY_OPTIONS keep = ImporterOptions();
  keep.overwrite = 0;
  EXPECT_LT(ORVACopyFileI(source_.c_str(), target_.c_str(), &keep, -1, 0), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_EXISTS);
  ORVA_COPY_OPTIONS options = ImporterOptions();
  EXPECT_LT(ORVACopyFileI("/dev/null", target_.c_str(), &options, -1, 0), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_INVALID);
  EXPECT_LT(ORVACopyFileI(dir_.File("missing").c_str(), target_.c_str(), &options, -1, 0), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_NOT_FOUND);
  ORVA_COPY_OPTIONS reserved = ImporterOptions();
  reserved.reserved[14] = 1;
  EXPECT_LT(ORVACopyFileI(source_.c_str(), target_.c_str(), &reserved, -1, 0), 0);
  EXPECT_EQ(ReadFile(target_), "old database");
  EXPECT_EQ(ListFolder(dir_.path()), "main.db out work.db");
}

TEST_F(CopyFile, ALinkAtTheTargetIsReplacedNotFollowed) {
  WriteFile(dir_.File("victim"), "not to be touched");
  ASSERT_EQ(remove(target_.c_str()), 0);
  ASSERT_EQ(symlink("victim", target_.c_str()), 0);
  ORVA_COPY_OPTIONS options = ImporterOptions();
  ASSERT_EQ(ORVACopyFileI(source_.c_str(), target_.c_str(), &options, -1, 0), 0);
  EXPECT_EQ(ReadFile(dir_.File("victim")), "not to be touched");
  struct stat status;
  ASSERT_EQ(lstat(target_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);  // the source's, not the link's
  EXPECT_EQ(ReadFile(target_), content_);
}

// A root copy out of a folder others can write: a link planted at the source
// is not followed (the file it names is not copied), and a FIFO planted
// there is refused without blocking the copy. The target stays as it was.
TEST_F(CopyFile, APlantedSourceIsRefusedNotFollowed) {
  WriteFile(dir_.File("secret"), "root's secret");
  ASSERT_EQ(remove(source_.c_str()), 0);
  ASSERT_EQ(symlink(dir_.File("secret").c_str(), source_.c_str()), 0);
  ORVA_COPY_OPTIONS options = ImporterOptions();
  EXPECT_LT(ORVACopyFileI(source_.c_str(), target_.c_str(), &options, -1, 0), 0);
  EXPECT_EQ(ReadFile(target_), "old database");

  ASSERT_EQ(remove(source_.c_str()), 0);
  ASSERT_EQ(mkfifo(source_.c_str(), 0600), 0);
  int status = RunInChild([&] {
    alarm(10);  // a blocked open ends the child by SIGALRM
    return ORVACopyFileI(source_.c_str(), target_.c_str(), &options, -1, 0) < 0 &&
                   OLIBCErrGet() == OLIBC_ERR_INVALID
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(target_), "old database");
  EXPECT_EQ(ListFolder(dir_.path()), "main.db out secret work.db");
}

// Sources the kernel copy cannot take whole: a file that reports no size
// (as under /proc) is read to its end, and a large file is copied byte for
// byte whatever the chunk size.
TEST_F(CopyFile, CopiesEveryByteOfAnySource) {
  ORVA_COPY_OPTIONS options = ImporterOptions();
  options.regular_source = 0;
  ASSERT_EQ(ORVACopyFileI("/proc/version", target_.c_str(), &options, 0644, 0), 0);
  EXPECT_FALSE(ReadFile(target_).empty());
  EXPECT_EQ(ReadFile(target_), ReadFile("/proc/version"));

  std::string big;
  for (long long i = 0; big.size() < 3 * 1024 * 1024 + 17; ++i) big += std::to_string(i * 7919) + ",";
  WriteFile(source_, big);
  for (size_t chunk : {size_t{0}, size_t{4093}}) {
    ASSERT_EQ(ORVACopyFileI(source_.c_str(), target_.c_str(), &options, -1, chunk), 0);
    EXPECT_EQ(ReadFile(target_), big);
  }
}

// Faults in the middle of a copy: a read error, a write that runs into a
// file-size limit (as a full disk would), and a folder the writer may not
// write. Each leaves the old target whole and no temporary file.
TEST_F(CopyFile, FailedCopyLeavesTheOldTargetWhole) {
  ORVA_COPY_OPTIONS options = ImporterOptions();
  options.regular_source = 0;
  // Reading a folder fails.
  EXPECT_LT(ORVACopyFileI(dir_.File("out").c_str(), target_.c_str(), &options, -1, 0), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_IO);

  int status = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};  // the copy is larger
    setrlimit(RLIMIT_FSIZE, &limit);
    return ORVACopyFileI(source_.c_str(), target_.c_str(), &options, -1, 100) < 0 &&
                   OLIBCErrGet() == OLIBC_ERR_NO_SPACE
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);

  // The writer may read the source but not write the target's folder.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(source_.c_str(), 0644), 0);
  status = RunInChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    return ORVACopyFileI(source_.c_str(), target_.c_str(), &options, -1, 0) < 0 &&
                   OLIBCErrGet() == OLIBC_ERR_PERMISSION
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(target_), "old database");
  EXPECT_EQ(ListFolder(dir_.path()), "main.db out work.db");
}

// A real full file system: the target's folder is a 64 KiB tmpfs (mounted in
// a private mount namespace of a child, so nothing outlives the test) that
// holds the old target; the new copy does not fit. The copy fails with a log
// line, the old target is whole and no temporary file is left.
TEST_F(CopyFile, FullDiskLeavesTheOldTargetWhole) {
  const std::string full = dir_.File("full");
  const std::string big = dir_.File("big.db");
  WriteFile(big, std::string(256 * 1024, 'r'));
  ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
  constexpr int kCannotMount = 77;
  int status = RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return kCannotMount;
    }
    const std::string target = full + "/main.db";
    const std::string old_contents(16 * 1024, 'o');
    if (FILE* out = fopen(target.c_str(), "w")) {
      fwrite(old_contents.data(), 1, old_contents.size(), out);
      fclose(out);
    }
    if (ReadFile(target) != old_contents) return 2;
    LogCapture log;
    ORVA_COPY_OPTIONS options = ImporterOptions();
    if (ORVACopyFileI(big.c_str(), target.c_str(), &options, -1, 0) >= 0) return 3;
    if (OLIBCErrGet() != OLIBC_ERR_NO_SPACE) return 4;
    if (!log.ErrorLogged("replace " + target + ": write failed, No space left on device")) return 5;
    if (ReadFile(target) != old_contents) return 6;
    return ListFolder(full) == "main.db" ? 0 : 7;
  });
  if (status == kCannotMount) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  EXPECT_EQ(status, 0);
}

}  // namespace
