// The generated login and BCC maps in a running Postfix (Debian's smtpd and
// cleanup, SASL through Dovecot) inside the sandbox: clients submit over
// SMTP, and the queue shows what Postfix accepted and whom it copied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "common/mailsvc/mailserver_db.h"
#include "mailsvc/mdomain/mdomain_layout.h"
#include "tests/sandbox/real_postfix.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::HasSubstr;

// The login and BCC map generators run against store records and the mail server database. Then a
// real Postfix loads their output, and each SMTP submission checks one consequence in the queue or
// the reply.
TEST(PostfixMaps, SubmissionIsCheckedAgainstTheLoginMapAndCopiedByTheBccMaps) {
  World world;
  const std::string etc = "/var/packages/Brevant-Server/target/etc";
  // The main.cf lines point Postfix at the generated hash maps and make it refuse a sender the
  // login map does not give to the authenticated user. The pairs are the SASL users and their
  // passwords.
  ASSERT_EQ(PrepareRealPostfix(world,
                               {"smtpd_sender_login_maps = hash:" + etc + "/login_map",
                                "smtpd_sender_restrictions = reject_sender_login_mismatch",
                                "sender_bcc_maps = hash:" + etc + "/bcc/sender_bcc",
                                "recipient_bcc_maps = hash:" + etc + "/bcc/recipient_bcc"},
                               {{"alice", "alice-secret"}, {"bob", "bob-secret"}}),
            0);
  // Set before the scenario runs, so orva_login_map reads it when it builds the map.
  ASSERT_EQ(SetConfKey(world, "restrict_sender", "yes"), 0);
  ASSERT_EQ(SetStoreRecord(world, mdomain_layout::DomainKey(1), "example.com"), 0);
  // Alice owns two addresses, one with a non-ASCII domain; bob owns one. All are in domain 1.
  const std::vector<std::pair<uid_t, std::string>> addresses = {
      {1025, "alice@example.com"}, {1025, "alice@bücher.example"}, {1026, "bob@example.com"}};
  ASSERT_EQ(SetStoreRecord(world, mdomain_layout::UserKey(1025), "alice"), 0);
  ASSERT_EQ(SetStoreRecord(world, mdomain_layout::UserKey(1026), "bob"), 0);
  for (const auto& address : addresses) {
    ASSERT_EQ(SetStoreRecord(world, mdomain_layout::AddressKey(address.first, address.second), "1"), 0);
  }
  // The mail server database lives in this folder, which must exist before SQLite can create the
  // file in it.
  ASSERT_EQ(world.MakeDir("/var/packages/Brevant-Server/etc"), 0);
  sqlite3* db = nullptr;
  // Opened on the host through the world's path, before any program runs, so the generators find
  // the rules already in place.
  ASSERT_EQ(sqlite3_open(world.Path(kMailserverDBPath).c_str(), &db), SQLITE_OK);
  // Two BCC rules on top of the schema. From the queue below, the row with 0 copies mail sent by
  // alice's first address to the audit address, and the row with 1 copies mail sent to carol to
  // the archive address.
  const std::string rules = std::string(kMailserverDBCreateScript) +
                            "INSERT INTO bcc_table VALUES('alice@example.com', 0, 'audit@example.com', 1);"
                            "INSERT INTO bcc_table VALUES('carol@example.com', 1, 'archive@example.com', 1);";
  // EXPECT rather than ASSERT, so the handle is still closed when the script fails.
  EXPECT_EQ(sqlite3_exec(db, rules.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  const std::string bin = kBinDir;
  // Both generators run before Postfix starts, so it loads the maps they wrote. The echo after
  // each one prints its exit status into the output that is checked.
  RunResult result = world.RunScenario(RealPostfixScenarioHelpers() +
                                       bin + "/orva_login_map; echo login_map=$?\n" +
                                       bin + "/orva_bcc_maps; echo bcc_maps=$?\n"
                                       "start_postfix || exit 1\n"
                                       "smtp_send alice alice-secret alice@example.com friend@other.example\n"
                                       "smtp_send alice alice-secret bob@example.com friend@other.example\n"
                                       "smtp_send alice alice-secret alice@xn--bcher-kva.example friend@other.example\n"
                                       "smtp_send alice alice-secret alice@bücher.example friend@other.example\n"
                                       "smtp_send bob bob-secret alice@bücher.example friend@other.example\n"
                                       "smtp_send bob bob-secret bob@example.com carol@example.com\n"
                                       "echo queue:\n"
                                       "queued_envelopes\n");
  // Alice is refused, code 553, when she claims bob's address, and bob is refused when he claims
  // alice's. Alice is accepted under both the ASCII and UTF-8 spellings of her second address.
  // Only mail from her first address gains the audit copy, and only mail to carol gains the
  // archive copy.
  EXPECT_EQ(result.out,
            "login_map=0\n"
            "bcc_maps=0\n"
            "postfix=up\n"
            "sent alice@example.com\n"
            "refused bob@example.com 553\n"
            "sent alice@xn--bcher-kva.example\n"
            "sent alice@bücher.example\n"
            "refused alice@bücher.example 553\n"
            "sent bob@example.com\n"
            "queue:\n"
            "from=alice@bücher.example to=friend@other.example\n"
            "from=alice@example.com to=audit@example.com,friend@other.example\n"
            "from=alice@xn--bcher-kva.example to=friend@other.example\n"
            "from=bob@example.com to=carol@example.com,archive@example.com\n")
      << result.err;
  // Postfix itself says why it refused.
  bool refusal_logged = false;
  // Postfix's own rejection line in syslog must name both the claimed sender and the authenticated
  // login.
  for (const std::string& message : result.SyslogMessages()) {
    if (message.find("<bob@example.com>: Sender address rejected: not owned by user alice") != std::string::npos) {
      refusal_logged = true;
    }
  }
  EXPECT_TRUE(refusal_logged);
}

}  // namespace
