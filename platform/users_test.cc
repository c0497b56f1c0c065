/*
 * Checks the user and group lookups, first against the host's own root entries, then against
 * private passwd and group files that a forked child bind-mounts over /etc. Assertions inside the
 * child would never reach the parent, so each database test folds its results into text that the
 * parent compares. The last test also binds an nsswitch.conf naming files alone, so the same
 * questions go to the platform's files snapshot, and checks that the snapshot sees a later edit.
 */
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/platform/olib_user.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_str.h"
#include "platform/test_support.h"

namespace {

using orva_platform_test::ReadFile;
using orva_platform_test::RunInChild;
using orva_platform_test::TempDir;
using orva_platform_test::WriteFile;

std::string Joined(const OLIBC_SZLIST* list) {
  std::string text;
  for (int i = 0; i < OLIBCSzListCount(list); ++i) text += std::string(i ? "," : "") + OLIBCSzListGet(list, i);
  return text;
}

// The host's own entries: root exists everywhere.
TEST(Users, HostRoot) {
  // Preset to 1 so the checks below fail if the call leaves them unwritten.
  uid_t uid = 1;
  gid_t gid = 1;
  ASSERT_EQ(ORVAUserGetUGID("root", &uid, &gid), 0);
  EXPECT_EQ(uid, 0u);
  EXPECT_EQ(gid, 0u);
  EXPECT_LT(ORVAUserGetUGID("no-such-user-here", &uid, &gid), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_NOT_FOUND);
  char name[64];
  EXPECT_EQ(OLIBGroupRealNameGet("root", name, sizeof(name)), 0);
  EXPECT_STREQ(name, "root");
  EXPECT_EQ(OLIBGroupRealNameGet("no-such-group-here", name, sizeof(name)), -1);
  POLIBC_SZLIST groups = OLIBGroupInfoListGet("root", 0);
  ASSERT_NE(groups, nullptr);
  EXPECT_STREQ(OLIBCSzListGet(groups, 0), "root");
  OLIBCSzListFree(groups);
  EXPECT_EQ(OLIBGroupInfoListGet("no-such-user-here", 0), nullptr);
  POLIBC_SZLIST list = OLIBCSzListAlloc(4);
  // 0 names no kind, and 4 is expected to lie outside the kinds 1, 2 and 8 used below.
  EXPECT_LT(OLIBUserEnum(list, 4, nullptr), 0);
  EXPECT_LT(OLIBUserEnum(list, 0, nullptr), 0);
  OLIBCSzListFree(list);
}

// A private user database: /etc/passwd and /etc/group are replaced, in a
// child's own mount namespace, by the given texts. The body's output comes
// back as text. Skips when the host does not allow a mount namespace.
class UserDatabase : public ::testing::Test {
 protected:
  // files_only: /etc/nsswitch.conf names the files alone, so lookups are
  // served from the platform's snapshot of the files.
  std::string Run(const std::function<std::string()>& body, bool files_only = false) {
    WriteFile(dir_.File("nsswitch.conf"), "passwd: files\ngroup: files\n");
    WriteFile(dir_.File("passwd"),
              "root:x:0:0:root:/root:/bin/sh\n"
              "daemon:x:1:1:daemon:/:/bin/sh\n"
              "Brevant-Server:x:1024:1024::/:/bin/sh\n"
              "alice:x:1025:100:Alice Liddell,Room 1,,:/home/alice:/bin/sh\n"
              "nobody:x:65534:65534:nobody:/:/bin/sh\n"
              "CORP\\bob:x:200001:200000:Bob Builder:/:/bin/sh\n"
              "OTHER\\carol:x:200002:200000::/:/bin/sh\n"
              "corp\\dave:x:200003:200000::/:/bin/sh\n"
              "erin@ldap.example:x:300001:300000:Erin:/:/bin/sh\n"
              "sysacct:x:999:999::/:/bin/sh\n");
    WriteFile(dir_.File("group"),
              "root:x:0:\n"
              "users:x:100:\n"
              "Brevant-Server:x:1024:\n"
              "mailadmins:x:2000:alice,CORP\\bob\n"
              "CORP\\domain users:x:200000:\n"
              "empty:x:2001:\n");
    std::string out = dir_.File("out");
    int status = RunInChild([&] {
      // 77 is the code the parent reads as a skip; a mount failure maps to it too, since a host
      // without namespaces refuses these calls.
      if (unshare(CLONE_NEWNS) != 0) return 77;
      // Making every mount private first keeps the bind mounts below from propagating back to the
      // host.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(dir_.File("passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
          mount(dir_.File("group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0 ||
          (files_only &&
           mount(dir_.File("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)) {
        return 77;
      }
      // The text goes through a file because the child's memory is not shared with the parent.
      std::ofstream(out) << body();
      return 0;
    });
    if (status == 77) return "skip";
    EXPECT_EQ(status, 0);
    return ReadFile(out);
  }

  TempDir dir_;
};

TEST_F(UserDatabase, EnumerationByKindAndDomain) {
  std::string result = Run([] {
    std::string text;
    struct Case {
      int type;
      const char* domain;
    } cases[] = {
        {1, nullptr}, {2, nullptr}, {2, "corp"}, {2, "OTHER"}, {8, nullptr}, {1 | 8, nullptr},
    };
    // Type 1 keeps uids 1024 and 1025, while root, daemon, uid 999 and the overflow id 65534 drop
    // out. Type 2 keeps the backslash names and type 8 the name with an at sign. The domain match
    // ignores case, so corp keeps two names and OTHER keeps one.
    for (const Case& c : cases) {
      POLIBC_SZLIST list = OLIBCSzListAlloc(1);
      int count = OLIBUserEnum(list, c.type, c.domain);
      text += std::to_string(count) + ":" + Joined(list) + "\n";
      OLIBCSzListFree(list);
    }
    return text;
  });
  if (result == "skip") GTEST_SKIP() << "no mount namespace on this host";
  EXPECT_EQ(result,
            "2:Brevant-Server,alice\n"
            "3:CORP\\bob,OTHER\\carol,corp\\dave\n"
            "2:CORP\\bob,corp\\dave\n"
            "1:OTHER\\carol\n"
            "1:erin@ldap.example\n"
            "3:Brevant-Server,alice,erin@ldap.example\n");
}

// Names, real names and groups of users, one line per user.
std::string NamesAndGroups() {
    std::string text;
    for (const char* user : {"alice", "CORP\\bob", "Brevant-Server", "ghost"}) {
      char name[493];
      // The real name is the gecos field cut at its first comma; an empty gecos, as for uid 1024,
      // falls back to the login name.
      int got = OLIBUserRealNameGet(user, name, sizeof(name));
      text += std::string(user) + " real=" + (got == 0 ? name : "FAIL");
      POLIBC_SZLIST groups = OLIBGroupInfoListGet(user, 0);
      text += " groups=" + (groups ? Joined(groups) : std::string("NULL"));
      OLIBCSzListFree(groups);
      // Capacity 0 takes the default size, and keys are decimal group ids, so key 2000 finds
      // mailadmins for both of its members and nothing for the uid 1024 account.
      POLIBC_SZHASH hash = OLIBGroupInfoHashGet(user, 0, 0);
      if (hash) {
        text += " hash=" + std::to_string(OLIBCSzHashCount(hash));
        const char* group = OLIBCSzHashGetValue(hash, "2000");
        text += std::string(" 2000=") + (group ? group : "-");
      }
      OLIBCSzHashFree(hash);
      text += "\n";
    }
    char small[4];
    // The uid 1025 real name has 13 characters and cannot fit 4 bytes with its terminator, so this
    // gives -1.
    text += "small=" + std::to_string(OLIBUserRealNameGet("alice", small, sizeof(small))) + "\n";
    char group_name[492];
    text += "group=" + std::to_string(OLIBGroupRealNameGet("CORP\\domain users", group_name, sizeof(group_name))) +
            ":" + group_name + "\n";
    return text;
}

// Primary groups come first: gid 100 for uid 1025, gid 200000 for the CORP account.
const char kNamesAndGroups[] =
    "alice real=Alice Liddell groups=users,mailadmins hash=2 2000=mailadmins\n"
    "CORP\\bob real=Bob Builder groups=CORP\\domain users,mailadmins hash=2 2000=mailadmins\n"
    "Brevant-Server real=Brevant-Server groups=Brevant-Server hash=1 2000=-\n"
    "ghost real=FAIL groups=NULL\n"
    "small=-1\n"
    "group=0:CORP\\domain users\n";

TEST_F(UserDatabase, RealNamesAndGroups) {
  std::string result = Run(NamesAndGroups);
  if (result == "skip") GTEST_SKIP() << "no mount namespace on this host";
  EXPECT_EQ(result, kNamesAndGroups);
}

TEST_F(UserDatabase, TheFilesSnapshotAnswersAlikeAndFollowsChanges) {
  const std::string group_file = dir_.File("group");
  std::string result = Run(
      [&] {
        std::string text = NamesAndGroups();
        // The group file changes while the process runs: a lookup a second
        // later sees the new membership (the files are checked at most once
        // a second).
        std::ofstream(group_file, std::ios::app) << "latecomers:x:2002:alice\n";
        usleep(1100 * 1000);
        POLIBC_SZLIST groups = OLIBGroupInfoListGet("alice", 0);
        text += "after=" + (groups ? Joined(groups) : std::string("NULL")) + "\n";
        OLIBCSzListFree(groups);
        return text;
      },
      true);
  if (result == "skip") GTEST_SKIP() << "no mount namespace on this host";
  EXPECT_EQ(result, std::string(kNamesAndGroups) + "after=users,mailadmins,latecomers\n");
}

}  // namespace
