#include "platform/path_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/file_replace.h"
#include "platform/test_support.h"

namespace {

using orva_platform_test::ListFolder;
using orva_platform_test::ReadFile;
using orva_platform_test::TempDir;
using orva_platform_test::WriteFile;

// a/b/file, a link "a/jump" to the folder "other", and a link "a/b/link" to
// a file outside the tree.
struct Tree {
  TempDir dir;
  Tree() {
    mkdir(dir.File("a").c_str(), 0755);
    mkdir(dir.File("a/b").c_str(), 0755);
    mkdir(dir.File("other").c_str(), 0755);
    WriteFile(dir.File("a/b/file"), "inside");
    WriteFile(dir.File("other/file"), "outside");
    symlink(dir.File("other").c_str(), dir.File("a/jump").c_str());
    symlink(dir.File("other/file").c_str(), dir.File("a/b/link").c_str());
  }
};

std::string ReadFd(int fd) {
  char buffer[64];
  ssize_t got = read(fd, buffer, sizeof(buffer));
  close(fd);
  return got < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(got));
}

TEST(PathWalk, OpensThroughFoldersAndRefusesEveryLinkAndClimb) {
  Tree tree;
  EXPECT_EQ(ReadFd(orva_platform::OpenNoFollow(tree.dir.File("a/b/file"), O_RDONLY)), "inside");
  EXPECT_EQ(ReadFd(orva_platform::OpenNoFollow(tree.dir.File("a//./b/file"), O_RDONLY)), "inside");

  int root = open(tree.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  EXPECT_EQ(ReadFd(orva_platform::OpenNoFollowAt(root, "a/b/file", O_RDONLY)), "inside");
  struct Case {
    const char* path;
    int error_number;
  } refused[] = {
      {"a/jump/file", ELOOP},   // a link in the middle of the path
      {"a/b/link", ELOOP},      // a link as the last component
      {"a/b/../../other/file", EACCES},
      {"a/b/file/x", ENOTDIR},
      {"a/missing/file", ENOENT},
  };
  for (const Case& c : refused) {
    errno = 0;
    EXPECT_EQ(orva_platform::OpenNoFollowAt(root, c.path, O_RDONLY), -1) << c.path;
    EXPECT_EQ(errno, c.error_number) << c.path;
  }
  errno = 0;
  EXPECT_EQ(orva_platform::OpenNoFollow("a/b/file", O_RDONLY), -1);
  EXPECT_EQ(errno, EINVAL);
  close(root);
}

TEST(PathWalk, ParentAndReplacementInsideItStayInTheFolderOpened) {
  Tree tree;
  std::string name;
  int folder = orva_platform::OpenParentNoFollowAt(AT_FDCWD, tree.dir.File("a/b/new"), &name);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(name, "new");
  // The folder's path is swapped for a link after it was opened: the file
  // still lands in the folder that was opened.
  ASSERT_EQ(rename(tree.dir.File("a/b").c_str(), tree.dir.File("a/moved").c_str()), 0);
  ASSERT_EQ(symlink(tree.dir.File("other").c_str(), tree.dir.File("a/b").c_str()), 0);
  orva_platform::ReplaceOptions options;
  options.keep_existing_attributes = false;
  options.new_mode = 0640;
  options.sync_folder = true;
  ASSERT_EQ(orva_platform::ReplaceFileContentsAt(folder, "new", "content", options), 0);
  close(folder);
  EXPECT_EQ(ReadFile(tree.dir.File("a/moved/new")), "content");
  EXPECT_EQ(ListFolder(tree.dir.File("other")), "file");
  struct stat st;
  ASSERT_EQ(stat(tree.dir.File("a/moved/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ListFolder(tree.dir.File("a/moved")), "file link new");

  EXPECT_EQ(orva_platform::OpenParentNoFollowAt(AT_FDCWD, tree.dir.File("a/b/x"), &name), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(orva_platform::OpenParentNoFollowAt(AT_FDCWD, "/", &name), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(PathWalk, TrustedByRootOnlyWhenNobodyElseCouldHaveChangedThePath) {
  // Debian's /usr/bin is root's along its whole path; /bin is a link to it.
  int fd = orva_platform::OpenTrustedByRoot("/usr/bin/env", O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  Tree tree;  // in /tmp, which everybody may write
  struct Case {
    std::string path;
    int error_number;
  } refused[] = {
      {tree.dir.File("a/b/file"), EPERM},
      {"/bin/env", ELOOP},
      {"/usr/bin/../bin/env", EACCES},
      {"usr/bin/env", EINVAL},
  };
  for (const Case& c : refused) {
    errno = 0;
    EXPECT_EQ(orva_platform::OpenTrustedByRoot(c.path, O_RDONLY), -1) << c.path;
    EXPECT_EQ(errno, c.error_number) << c.path;
  }
}

}  // namespace
