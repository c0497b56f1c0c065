// orva_domains run for real in sandbox worlds: the command line, the address
// listings over a seeded domain store, the domain store's refresh and the
// per-domain alias maps compiled by Debian's postalias, the per-domain usage
// settings published to Debian's Redis.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "mailsvc/mdomain/mdomain_layout.h"
#include "tests/orva_domains/config_db_world.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/real_postfix.h"
#include "tests/sandbox/redis_world.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"
#include "common/mailsvc/mailserver_db.h"

using namespace orva::sandbox;
using namespace mdomain_layout;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

const std::string kProgram = std::string(kBinDir) + "/orva_domains";
// The trailing slash is needed, because map paths are built by appending the file name directly.
const std::string kMapDir = "/var/packages/Brevant-Server/target/etc/multidomain/";
// Expected on stdout, exactly, for every refused command line. get_all_mail_addrs appears twice in
// it, once bare and once with a name.
const char kUsage[] =
    "tools for multiple domains\n\trefresh\n\tinit_env\n\tupgrade_related_db\n\tget_all_mail_addrs\n\t"
    "refresh_domain_usage_settings\n\tget_mail_addrs [uid]\n\tget_all_mail_addrs [userFullName]\n\t"
    "remove_users_without_role\n\tlist_users_without_role\n";

// True when any syslog message of the run contains text as a substring.
bool HasLine(const RunResult& r, const std::string& text) {
  for (const std::string& message : r.SyslogMessages()) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

class Domains : public ::testing::Test {
 protected:
  // An ASSERT inside a void helper returns only from the helper, so the test goes on after a
  // failed write; the key is added to the failure message.
  void Record(const std::string& key, const std::string& value) { ASSERT_EQ(SetStoreRecord(world_, key, value), 0) << key; }
  bool HasRecord(const std::string& key) {
    std::string value;
    // Only whether the key exists matters; the value is discarded.
    return GetStoreRecord(world_, key, &value);
  }
  // Two domains (example.com with the additional domain example.org, and an
  // internationalised one); alice holds addresses in both, with a role only
  // in the first; bob an EAI address; carol none.
  void SeedStore() {
    Record(DomainKey(1), "example.com");
    Record(DomainKey(2), "bücher.example");
    Record(AdditionalDomainKey(1, "example.org"), "");
    Record(UserKey(1025), "alice");
    Record(UserKey(1026), "bob@example.com");
    Record(UserKey(1027), "carol");
    // Address values are domain ids: alice's first address is in domain 1 and her second in domain
    // 2.
    Record(AddressKey(1025, "alice@example.com"), "1");
    Record(AddressKey(1025, "alice@bücher.example"), "2");
    Record(AddressKey(1026, "bjørn@example.com"), "1");
    // Roles exist only in domain 1, which decides what the listing and removal tests find.
    Record(RoleKey(1, 1025), "admin");
    Record(RoleKey(1, 1026), "user");
  }
  RunResult Run(const std::vector<std::string>& args) { return world_.Run(kProgram, args); }

  World world_;
};

// Case matters, and each command takes a fixed number of arguments: get_mail_addrs needs exactly
// one, and list_users_without_role none.
TEST_F(Domains, OtherCommandLinesPrintTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"bogus"}, {"Refresh"}, {"refresh", "x"}, {"get_mail_addrs"}, {"get_mail_addrs", "1", "2"},
      {"list_users_without_role", "1"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, kUsage);
  }
}

TEST_F(Domains, AddressListings) {
  SeedStore();
  RunResult all = Run({"get_all_mail_addrs"});
  EXPECT_EQ(all.exit_status, 0);
  // Users appear in uid order, each with their own addresses sorted and comma-joined. carol, who
  // has none, still gets a line, and the additional domain adds nothing here.
  EXPECT_EQ(all.out, "alice:alice@bücher.example,alice@example.com\nbob@example.com:bjørn@example.com\ncarol:\n");

  RunResult by_name = Run({"get_all_mail_addrs", "alice"});
  EXPECT_EQ(by_name.exit_status, 0);
  // Looked up by name, alice also gets an address at example.org, domain 1's additional domain;
  // addresses are sorted, one per line.
  EXPECT_EQ(by_name.out, "alice@bücher.example\nalice@example.com\nalice@example.org\n");
  // The name lookup is case-sensitive, so an unknown name exits 1 with no output.
  RunResult unknown_name = Run({"get_all_mail_addrs", "ALICE"});
  EXPECT_EQ(unknown_name.exit_status, 1);
  EXPECT_EQ(unknown_name.out, "");

  // The uid is read as an unsigned 32-bit value. A leading + is accepted and a negative number
  // wraps: -4294966270 + 4294967296 = 1026. Anything out of range, non-numeric or empty prints the
  // exception name and exits 1.
  const struct {
    const char* uid;
    const char* out;
    int status;
  } cases[] = {
      {"1026", "bjørn@example.com\n", 0},
      {"+1026", "bjørn@example.com\n", 0},
      {"-4294966270", "bjørn@example.com\n", 0},  // modulo 2^32: 1026
      {"1027", "", 0},                            // a user without addresses
      {"99", "", 1},                              // no such user
      {"abc", "bad_lexical_cast\n", 1},
      {"4294967296", "bad_lexical_cast\n", 1},
      {"", "bad_lexical_cast\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    RunResult r = Run({"get_mail_addrs", c.uid});
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Domains, UsersWithoutRoleAreListedByDomainAndRemoved) {
  // With no store records, the listing prints a fixed sentence and still exits 0.
  RunResult none = Run({"list_users_without_role"});
  EXPECT_EQ(none.exit_status, 0);
  EXPECT_EQ(none.out, "There is no users without role.\n");

  SeedStore();
  Record(AddressKey(1027, "carol@bücher.example"), "2");
  Record(AddressKey(1028, "dave@bücher.example"), "2");
  Record(UserKey(1028), "dave");
  RunResult listed = Run({"list_users_without_role"});
  EXPECT_EQ(listed.exit_status, 0);
  // Every uid with an address in domain 2, which has no roles, is listed, alice included, although
  // she holds a role in domain 1.
  EXPECT_EQ(listed.out, "=====\ndomain_id: [2]\nuids: [1025,1027,1028]\n=====\n\n");

  // Only users with no role in any domain lose their records: carol's and dave's go, while alice
  // keeps even her domain 2 address.
  RunResult removed = Run({"remove_users_without_role"});
  EXPECT_EQ(removed.exit_status, 0);
  EXPECT_EQ(removed.out, "");
  EXPECT_FALSE(HasRecord(UserKey(1027)));
  EXPECT_FALSE(HasRecord(AddressKey(1028, "dave@bücher.example")));
  EXPECT_TRUE(HasRecord(AddressKey(1025, "alice@bücher.example")));
  EXPECT_EQ(Run({"get_all_mail_addrs"}).out,
            "alice:alice@bücher.example,alice@example.com\nbob@example.com:bjørn@example.com\n");
}

// Without cluster/inited, both commands log a line and exit 0 without touching the store or the
// map folder, even with a directory user present.
TEST_F(Domains, RefreshAndInitEnvWaitForTheCluster) {
  world_.MakeDir(kMapDir);
  ASSERT_EQ(world_.AddUser("alice", 1025, 100), 0);
  for (const char* command : {"refresh", "init_env"}) {
    SCOPED_TRACE(command);
    RunResult r = Run({command});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(HasLine(r, "Cluster not init, so return"));
  }
  EXPECT_FALSE(HasRecord(UserKey(1025)));
  EXPECT_FALSE(world_.Exists(kMapDir + "system_alias_maps"));
}

TEST_F(Domains, InitEnvMakesTheDomainStoreAndCompilesEveryDomainsMaps) {
  // The package postmap plus a postalias wrapper that runs the system postalias with the sandbox
  // Postfix configuration, so the compiled .db files are real ones.
  ASSERT_EQ(InstallPackagePostmap(world_), 0);
  ASSERT_EQ(world_.WriteFile(std::string(kSbinDir) + "/postalias",
                             std::string("#!/bin/sh\nexec /usr/sbin/postalias -c ") + kPostfixConfigDir + " \"$@\"\n",
                             0755),
            0);
  // A system alias source is placed beforehand; init_env compiles it along with each domain's
  // maps.
  ASSERT_EQ(world_.WriteFile(kMapDir + "system_alias_maps", "postmaster: alice\n"), 0);
  ASSERT_EQ(world_.AddUser("alice", 1025, 100), 0);
  Record("cluster/inited", "yes");
  ASSERT_EQ(SetConfKey(world_, "smtp_main_domain", "example.com"), 0);

  RunResult r = Run({"init_env"});
  ASSERT_EQ(r.exit_status, 0) << ::testing::PrintToString(ErrorTexts(r));
  EXPECT_EQ(Run({"get_all_mail_addrs"}).out, "alice:alice@example.com\n");
  for (const char* map : {"local_alias_maps_1", "local_catchall_maps_1", "system_alias_maps"}) {
    EXPECT_TRUE(world_.Exists(kMapDir + map + ".db")) << map;
  }
  // The per-domain alias source is created, but it is empty.
  EXPECT_EQ(world_.ReadFile(kMapDir + "local_alias_maps_1"), "");
  // Queries the compiled map with the real postalias, which shows that the .db maps postmaster to
  // alice.
  RunResult lookup = world_.Run("/usr/sbin/postalias",
                                {"-c", kPostfixConfigDir, "-q", "postmaster", "hash:" + kMapDir + "system_alias_maps"});
  EXPECT_EQ(lookup.out, "alice\n");

  // A second domain and a new directory user: the store exists already, so
  // init_env only compiles the new domain's maps; refresh adds the user.
  Record(DomainKey(2), "example.net");
  ASSERT_EQ(world_.AddUser("carol", 1027, 100), 0);
  EXPECT_EQ(Run({"init_env"}).exit_status, 0);
  EXPECT_TRUE(world_.Exists(kMapDir + "local_catchall_maps_2.db"));
  EXPECT_FALSE(HasRecord(UserKey(1027)));
  EXPECT_EQ(Run({"refresh"}).exit_status, 0);
  // carol's address uses the main domain, not the newly added example.net.
  EXPECT_EQ(Run({"get_all_mail_addrs"}).out, "alice:alice@example.com\ncarol:carol@example.com\n");
}

// The directory changes between two refreshes: a user renamed (same uid)
// keeps its records under the new name, a user gone loses all of them.
TEST_F(Domains, RefreshFollowsRenamesAndRemovals) {
  Record("cluster/inited", "yes");
  Record(DomainKey(1), "example.com");
  ASSERT_EQ(world_.AddUser("alice", 1025, 100), 0);
  ASSERT_EQ(world_.AddUser("bob", 1026, 100), 0);
  ASSERT_EQ(Run({"refresh"}).exit_status, 0);
  Record(AddressKey(1026, "robert@example.com"), "1");
  EXPECT_EQ(Run({"get_all_mail_addrs"}).out, "alice:alice@example.com\nbob:bob@example.com,robert@example.com\n");

  // Rewrites the world's passwd so that bob's line is removed and alice is renamed alicia with uid
  // 1025 kept. Each search includes the leading newline, so a name that merely ends another name
  // does not match.
  std::string passwd = world_.ReadFile("/etc/passwd");
  const size_t bob = passwd.find("\nbob:");
  ASSERT_NE(bob, std::string::npos);
  passwd.erase(bob, passwd.find('\n', bob + 1) - bob);
  const size_t alice = passwd.find("\nalice:");
  ASSERT_NE(alice, std::string::npos);
  // 7 is the length of "\nalice:", so only the name and its colon are replaced.
  passwd.replace(alice, 7, "\nalicia:");
  ASSERT_EQ(world_.WriteFile("/etc/passwd", passwd), 0);

  ASSERT_EQ(Run({"refresh"}).exit_status, 0);
  EXPECT_EQ(Run({"get_all_mail_addrs"}).out, "alicia:alice@example.com\n");
  EXPECT_FALSE(HasRecord(AddressKey(1026, "robert@example.com")));
  EXPECT_FALSE(HasRecord(RoleKey(1, 1026)));
}

TEST_F(Domains, InitEnvReportsMapsThatCannotBeMade) {
  Record("cluster/inited", "yes");
  Record(DomainKey(1), "example.com");
  // No multidomain folder: no map file can be created.
  RunResult r = Run({"init_env"});
  EXPECT_EQ(r.exit_status, 1);
  // Contains allows other error lines besides this one.
  EXPECT_THAT(ErrorTexts(r, "orva_domains"),
              ::testing::Contains("Touch file fail: " + kMapDir + "local_alias_maps_1"));

  // A postalias that fails on a map fails the command; every map is still tried.
  ASSERT_EQ(world_.MakeDir(kMapDir), 0);
  // postalias is replaced by a recording program told to exit 1. Three calls, for domain 1's two
  // maps plus system_alias_maps, show that each map is still tried after the first failure.
  ASSERT_EQ(world_.InstallStandin(std::string(kSbinDir) + "/postalias"), 0);
  ASSERT_EQ(world_.SetStandinControl("postalias", "exit", "1"), 0);
  r = Run({"init_env"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(ErrorTexts(r, "orva_domains"),
              ::testing::Contains("postalias failed on " + kMapDir + "local_alias_maps_1: 1"));
  EXPECT_EQ(world_.StandinCalls("postalias").size(), 3u);
}

TEST_F(Domains, UsageSettingsArePublishedToRedis) {
  const std::string db = world_.Path(kMailserverDBPath);
  // The main database gets the current schema plus rows for domains 1 and 3. Domain 9 is seeded
  // only in Redis beforehand, with no database rows.
  ASSERT_EQ(ExecSql(db, std::string(kMailserverDBCreateScript) +
                            "INSERT INTO multi_domain_enable_table(domain_id, en_flow) VALUES(1, 1),(3, 0);"
                            "INSERT INTO multi_domain_rate_table(domain_id, rt_quota) VALUES(1, 42),(3, 7);"),
            0);
  // status=$? puts the program's exit status on stdout, since the script's own status reflects
  // only its last command.
  const std::string script = StartRedisLines() +
                             "redis-cli SADD brevant:domain_usage:ids 9 >/dev/null\n"
                             "redis-cli HSET brevant:domain_usage:9 rt_quota 1 >/dev/null\n" +
                             kProgram + " refresh_domain_usage_settings; echo status=$?\n"
                             "redis-cli HGETALL brevant:domain_usage:1 | tr '\\n' ' '; echo\n"
                             "redis-cli SMEMBERS brevant:domain_usage:ids | sort | tr '\\n' ' '; echo\n"
                             "redis-cli HGET brevant:domain_usage:3 rt_quota\n"
                             "redis-cli EXISTS brevant:domain_usage:9\n";
  RunResult r = world_.RunScenario(script);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Domain 1's hash holds every setting, including ones with no table row such as rt_flow 2000.
  // The id set is rewritten to 1 and 3, and domain 9's hash is deleted, so EXISTS prints 0.
  EXPECT_EQ(r.out,
            "status=0\n"
            "en_attach 0 en_quota 0 en_flow 1 en_forward 1 en_catch_all 0 rt_attach 10 rt_quota 42 rt_flow 2000 "
            "rt_mail_size 10 catch_all -1 \n"
            "1 3 \n"
            "7\n"
            "0\n");
}

TEST_F(Domains, UnreachableRedisFailsWithALogLine) {
  RunResult r = Run({"refresh_domain_usage_settings"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(ErrorTexts(r), ::testing::Contains(HasSubstr("cannot reach Redis at [127.0.0.1:6379]")));
}

}  // namespace
