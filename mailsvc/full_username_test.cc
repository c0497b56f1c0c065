/*
 * Checks getFullUsername against settings written to the mail configuration and read back, once
 * per account type, and then with settings never loaded. A last test checks that the server
 * version is stored as a dotted-number configuration key, and that storing it fails once the store
 * is pointed at a path that does not exist.
 */
#include "common/mailsvc/full_username.h"

#include <regex>

#include "common/mailsvc/conf.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/version.h"
#include "mailsvc/test_support.h"
#include "mailsvc/testing.h"

namespace {

class FullUsernameTest : public mailsvc_test::MailsvcTest {};

// A Windows name that already has a backslash and an LDAP name that already has an at sign are
// kept. With the flag, "CORP\alice" must be a known user, and it is not, so the name comes back
// unchanged.
TEST_F(FullUsernameTest, CompletedByTheAccountType) {
  // "root" is a user of every system, the one the flag can find.
  struct {
    const char *type, *domain, *name;
    bool flag;
    const char* full;
  } cases[] = {
      {"local", "", "alice", false, "alice"},
      {"win", "CORP", "alice", false, "CORP\\alice"},
      {"win", "CORP", "OTHER\\alice", false, "OTHER\\alice"},
      {"win", "", "alice", false, "alice"},
      {"win", "CORP", "alice", true, "alice"},  // no such user: unchanged
      {"ldap", "", "nobody-in-ldap", false, "nobody-in-ldap"},
      {"ldap", "", "bob@example.com", false, "bob@example.com"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(mailConfSet("account_type", c.type, true, 0), 0);
    ASSERT_EQ(mailConfSet("win_domain_short_name", c.domain, true, 0), 0);
    // A new Postfix for each case, so that LoadSettings reads the two values just set.
    Postfix settings;
    ASSERT_EQ(settings.LoadSettings(), 0);
    EXPECT_EQ(getFullUsername(settings, c.name, c.flag), c.full) << c.type << " " << c.name;
  }
}

TEST_F(FullUsernameTest, UnloadedSettingsLeaveTheNameAlone) {
  Postfix settings;
  EXPECT_EQ(getFullUsername(settings, "alice", false), "alice");
}

TEST_F(FullUsernameTest, VersionIsRecordedAsAConfigurationKey) {
  ASSERT_EQ(BrevantServerVersion::SetBrevantServerVersion(), 0);
  std::string version;
  ASSERT_EQ(mailConfGet("brevant_server_version", version), 0);
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
  mailsvc::testing::SetStoreLocation(Path("no/such/backend.db"), mailsvc_test::kStoreOwner);
  EXPECT_LT(BrevantServerVersion::SetBrevantServerVersion(), 0);
}

}  // namespace
