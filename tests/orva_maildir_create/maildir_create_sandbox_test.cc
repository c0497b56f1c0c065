// orva_maildir_create run as a mail user in a world.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"

namespace {

using namespace orva::sandbox;

const std::string kProgram = std::string(kBinDir) + "/orva_maildir_create";
const char kMailRoot[] = "/var/packages/Brevant-Server/target/var/mail";

TEST(MaildirCreate, CreatesTheRunningUsersMailDirectory) {
  World world;
  ASSERT_EQ(world.AddUser("alice", 1025, 100), 0);
  // Mode 01777 lets alice create her own folder, and the sticky bit keeps others' folders from
  // being removed.
  ASSERT_EQ(world.MakeDir(kMailRoot, 01777), 0);
  RunOptions as_alice;
  as_alice.uid = 1025;
  RunResult result = world.Run(kProgram, {}, as_alice);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(ErrorTexts(result), std::vector<std::string>());
  // stat prints the name, owner uid, group id and octal mode of both folders: each must belong to
  // 1025:100 with mode 700.
  RunResult listing = world.RunScenario(std::string("stat -c '%n %u %g %a' ") + kMailRoot + "/1025 " + kMailRoot +
                                        "/1025/Maildir");
  EXPECT_EQ(listing.out, std::string(kMailRoot) + "/1025 1025 100 700\n" + kMailRoot + "/1025/Maildir 1025 100 700\n");
  // A second run keeps what is there.
  ASSERT_EQ(world.WriteFile(std::string(kMailRoot) + "/1025/Maildir/msg", "x"), 0);
  EXPECT_EQ(world.Run(kProgram, {}, as_alice).exit_status, 0);
  EXPECT_EQ(world.ReadFile(std::string(kMailRoot) + "/1025/Maildir/msg"), "x");
}

TEST(MaildirCreate, AFailureIsLoggedWithTheUid) {
  World world;
  ASSERT_EQ(world.AddUser("alice", 1025, 100), 0);
  ASSERT_EQ(world.MakeDir(kMailRoot, 0755), 0);  // alice may not write here
  RunOptions as_alice;
  as_alice.uid = 1025;
  RunResult result = world.Run(kProgram, {}, as_alice);
  EXPECT_EQ(result.exit_status, 255);
  std::vector<std::string> errors = ErrorTexts(result, "orva_maildir_create");
  ASSERT_FALSE(errors.empty());
  // Only the last error text is checked, since earlier texts may name the underlying failure.
  EXPECT_EQ(errors.back(), "Failed to create maildir of uid [1025]");
  // The failed run leaves no folder of alice's behind.
  EXPECT_FALSE(world.Exists(std::string(kMailRoot) + "/1025"));
}

}  // namespace
