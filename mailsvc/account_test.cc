/*
 * Tests the mail account helpers against the user database entry of "nobody" and a temporary tree
 * from the MailsvcTest fixture, whose mail root is its "mail" folder. Each test checks both the
 * return value and what is left on disk: owners and modes after a change, the log line after a
 * failure, and that a file reached through another name keeps its owner. The folder test runs a
 * table of paths and matches each returned descriptor to its resolved path by inode.
 */
#include "common/mailsvc/account.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "mailsvc/test_support.h"
#include "mailsvc/testing.h"

namespace {

class AccountTest : public mailsvc_test::MailsvcTest {
 protected:
  void SetUp() override {
    MailsvcTest::SetUp();
    // "nobody" must exist on the host: its ids are the expected values and the owner that every
    // change hands out.
    struct passwd* entry = getpwnam("nobody");
    ASSERT_NE(entry, nullptr);
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
  }
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(AccountTest, IdsComeFromTheUserDatabase) {
  uid_t uid = 1;
  gid_t gid = 1;
  ASSERT_EQ(mailUGidGet("nobody", uid, gid), 0);
  EXPECT_EQ(uid, uid_);
  EXPECT_EQ(gid, gid_);
  EXPECT_LT(mailUGidGet("no-such-user-here", uid, gid), 0);
  EXPECT_TRUE(Logged("user [no-such-user-here] not found"));
}

TEST_F(AccountTest, OwnerAndModeAreSet) {
  std::string file = WriteFile("db", "x");
  ASSERT_EQ(mailFileOwnerModeSet(file, "nobody", 0640), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid_);
  EXPECT_EQ(st.st_gid, gid_);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_LT(mailFileOwnerModeSet(file, "no-such-user-here", 0644), 0);
  EXPECT_LT(mailFileOwnerModeSet(Path("none"), "nobody", 0644), 0);
}

TEST_F(AccountTest, OwnerAndModeAreNeverSetThroughALink) {
  std::string target = WriteFile("target", "x");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  std::string link = Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // A symbolic link as the path is refused rather than followed to target.
  EXPECT_LT(mailFileOwnerModeSet(link, "nobody", 0644), 0);
  // Nor through a second name of the file.
  std::string second = Path("second");
  ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
  EXPECT_LT(mailFileOwnerModeSet(second, "nobody", 0644), 0);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // Both refused calls left target's owner and mode as they were.
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountTest, MailDirectoryIsNamedByUid) {
  std::string path = "untouched";
  ASSERT_EQ(mailDirPathGet("nobody", path), 0);
  EXPECT_EQ(path, Path("mail/") + std::to_string(uid_));
  path = "untouched";
  EXPECT_LT(mailDirPathGet("no-such-user-here", path), 0);
  EXPECT_EQ(path, "untouched");
}

TEST_F(AccountTest, MailDirectoryIsCreatedForTheUser) {
  // mkdir of mail/<uid> fails while its parent is missing, and the call reports it.
  EXPECT_LT(mailDirPathCreate(uid_, gid_), 0) << "the mail root does not exist yet";
  ASSERT_EQ(mkdir(Path("mail").c_str(), 0755), 0);
  ASSERT_EQ(mailDirPathCreate(uid_, gid_), 0);
  std::string dir;
  ASSERT_EQ(mailDirPathGet("nobody", dir), 0);
  for (const std::string& path : {dir, dir + "/Maildir"}) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, uid_);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(mailDirPathCreate(uid_, gid_), 0) << "an existing directory is fine";
}

// The user owns the mail directory: a link planted there in the place of
// "Maildir" is refused, and the file it points to keeps its owner.
TEST_F(AccountTest, LinkInTheMailDirectoryIsNotFollowed) {
  ASSERT_EQ(mkdir(Path("mail").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("victim").c_str(), 0755), 0);
  std::string dir;
  ASSERT_EQ(mailDirPathGet("nobody", dir), 0);
  // The test makes the user's folder itself and plants the link inside it before the call.
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(symlink(Path("victim").c_str(), (dir + "/Maildir").c_str()), 0);
  // The outer folder is taken over, then opening Maildir with O_NOFOLLOW refuses the link, so the
  // call fails.
  EXPECT_LT(mailDirPathCreate(uid_, gid_), 0);
  EXPECT_TRUE(Logged("[" + dir + "/Maildir] is not a folder"));
  struct stat st;
  ASSERT_EQ(stat(Path("victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
}

// Root opens a user's folders by walking them: below the mail root no link
// is followed anywhere, nor ".."; the mail root's own path is the package's
// and may lead through a link.
TEST_F(AccountTest, MailFoldersAreOpenedWithoutFollowingALink) {
  for (const char* folder : {"mail/1025/Maildir/.Junk", "victim/.Junk", "elsewhere/box"})
    ASSERT_TRUE(std::filesystem::create_directories(Path(folder))) << folder;
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("mail/1025/Linked").c_str()), 0);
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("elsewhere-link").c_str()), 0);
  ASSERT_EQ(symlink(dir_.c_str(), Path("root-link").c_str()), 0);

  // Paths below the mail root are walked from the root's descriptor, others from the working
  // directory, and neither walk takes a link or "..". The root-link case passes when the root
  // names the link, because the root itself is opened normally, and fails with the fixture's root,
  // where the link is part of the walk. The "mail" case leaves nothing to walk and opens the root.
  const struct {
    std::string path;
    std::string mail_root;  // "" for the fixture's
    std::string resolved;   // "" when refused
    int error_number;
  } cases[] = {
      {Path("mail/1025/Maildir/.Junk"), "", Path("mail/1025/Maildir/.Junk"), 0},
      {Path("mail//1025/./Maildir/"), "", Path("mail/1025/Maildir"), 0},
      {Path("mail"), "", Path("mail"), 0},
      {Path("elsewhere/box"), "", Path("elsewhere/box"), 0},
      {Path("root-link/mail/1025/Maildir"), Path("root-link/mail"), Path("mail/1025/Maildir"), 0},
      {Path("mail/1025/Linked/.Junk"), "", "", ELOOP},
      {Path("mail/1025/Linked"), "", "", ENOTDIR},  // a link as the last part is not a folder
      {Path("elsewhere-link/box"), "", "", ELOOP},
      {Path("root-link/mail/1025/Maildir"), "", "", ELOOP},
      {Path("mail/1025/Maildir/../../1025/Maildir"), "", "", EACCES},
      {Path("mail/1025/Missing"), "", "", ENOENT},
      {Path("db"), "", "", ENOTDIR},
  };
  WriteFile("db", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (!c.mail_root.empty()) mailsvc::testing::SetMailRoot(c.mail_root);
    std::string resolved = "untouched";
    // Cleared so that the exact error check cannot pass on a stale value.
    errno = 0;
    int fd = mailFolderOpen(c.path, &resolved);
    int error_number = errno;
    // Reset before any check, so a failed ASSERT never carries one case's root into the next.
    mailsvc::testing::SetMailRoot(Path("mail"));
    if (c.resolved.empty()) {
      EXPECT_LT(fd, 0);
      EXPECT_EQ(error_number, c.error_number);
      // On failure resolved is never assigned.
      EXPECT_EQ(resolved, "untouched");
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(resolved, c.resolved);
    struct stat by_fd, by_path;
    ASSERT_EQ(fstat(fd, &by_fd), 0);
    ASSERT_EQ(stat(c.resolved.c_str(), &by_path), 0);
    // A matching inode shows the descriptor is the folder at the resolved path.
    EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
    close(fd);
  }
}

}  // namespace
