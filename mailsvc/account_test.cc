#include "common/mailsvc/account.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mailsvc/test_support.h"

namespace {

class AccountTest : public mailsvc_test::MailsvcTest {
 protected:
  void SetUp() override {
    MailsvcTest::SetUp();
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
  EXPECT_LT(mailFileOwnerModeSet(link, "nobody", 0644), 0);
  // Nor through a second name of the file.
  std::string second = Path("second");
  ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
  EXPECT_LT(mailFileOwnerModeSet(second, "nobody", 0644), 0);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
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
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(symlink(Path("victim").c_str(), (dir + "/Maildir").c_str()), 0);
  EXPECT_LT(mailDirPathCreate(uid_, gid_), 0);
  EXPECT_TRUE(Logged("[" + dir + "/Maildir] is not a folder"));
  struct stat st;
  ASSERT_EQ(stat(Path("victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
}

}  // namespace
