// orva_set_config run for real in sandbox worlds over a store holding
// domains, users, their addresses and settings: the files each command
// writes, Debian's postconf and doveconf accepting them, the maps answering
// postmap -q, a failed write leaving the old file, and one mail node started
// from the generated files (Dovecot and Postfix) taking a message over SMTP
// with authentication and handing it out again over IMAP.
#include <dirent.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "common/mailsvc/alias_db.h"
#include "mailsvc/mdomain/mdomain_layout.h"
#include "tests/orva_domains/config_db_world.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

using namespace orva::sandbox;
using namespace mdomain_layout;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kProgram = std::string(kBinDir) + "/orva_set_config";
const std::string kEtc = "/var/packages/Brevant-Server/target/etc";
const std::string kPostfixDir = kEtc + "/postfix";
const std::string kDovecotConf = kEtc + "/dovecot/dovecot.conf";
const std::string kMasterUsers = kEtc + "/dovecot/master-users";
const std::string kMasterUserConf = kEtc + "/dovecot/conf.d/20-master-user.conf";
// The commands of this configuration; those of other parts of the node
// (the content filter's) follow.
const char kUsageStart[] = "usage: orva_set_config {all|postfix|dovecot|domain_alias|virtual_alias|local_recipients";

bool Logged(const RunResult& result, const std::string& text) {
  for (const std::string& message : result.SyslogMessages()) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

// The entries of a folder of the world, sorted.
std::set<std::string> FolderEntries(const World& world, const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(world.Path(path).c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.insert(entry->d_name);
  }
  closedir(dir);
  return names;
}

// A node's store: the primary domain (also as the setting) and an
// internationalised second domain; local users alice (addresses in both
// domains) and bob; the alias "sales" of the primary domain and the root
// alias of a new alias database; the system account nobody; the package's postmap, postalias and
// doveadm wrappers as the build made them.
class SetConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.AddUser("alice", 1025, 100), 0);
    ASSERT_EQ(world_.AddUser("bob", 1026, 100), 0);
    // Postfix's default_privs, as on every Debian system.
    ASSERT_EQ(world_.AddUser("nobody", 65534, 65534), 0);
    ASSERT_EQ(SetConfKey(world_, "smtp_main_domain", "example.com"), 0);
    Record(DomainKey(1), "example.com");
    Record(DomainKey(2), "bücher.example");
    Record(UserKey(1025), "alice");
    Record(UserKey(1026), "bob");
    Record(AddressKey(1025, "alice@example.com"), "1");
    Record(AddressKey(1025, "alice@bücher.example"), "2");
    Record(AddressKey(1026, "bob@example.com"), "1");
    ASSERT_EQ(world_.MakeDir("/var/packages/Brevant-Server/etc"), 0);
    const std::string aliases = std::string(kAliasDBCreateScriptLocal) +
                                "INSERT INTO alias_info_table VALUES('sales', 'alice', 0, 1);"
                                "INSERT INTO alias_info_table VALUES('sales', 'bob', 0, 1);"
                                "INSERT INTO alias_info_table VALUES('sales', 'ext@other.example', 2, 1);";
    ASSERT_EQ(ExecSql(world_.Path(kAliasDBPath), aliases), 0);
    const std::string links = ORVA_SERVER_LINKS_DIR;
    ASSERT_EQ(world_.InstallFile(links + "/sbin/postmap", std::string(kSbinDir) + "/postmap"), 0);
    ASSERT_EQ(world_.InstallFile(links + "/sbin/postalias", std::string(kSbinDir) + "/postalias"), 0);
    ASSERT_EQ(world_.InstallFile(links + "/bin/doveadm", std::string(kBinDir) + "/doveadm"), 0);
  }
  void Record(const std::string& key, const std::string& value) {
    ASSERT_EQ(SetStoreRecord(world_, key, value), 0) << key;
  }
  RunResult SetConfigRun(const std::string& command, const RunOptions& options = {}) {
    return world_.Run(kProgram, {command}, options);
  }
  RunResult Postconf() { return world_.Run("/usr/sbin/postconf", {"-c", kPostfixDir, "-n"}); }
  RunResult Doveconf() { return world_.Run("/usr/bin/doveconf", {"-n", "-c", kDovecotConf}); }
  // postmap -q of key in the hash table at map through the package's
  // configuration; "(none)" when it has no entry.
  std::string Query(const std::string& map, const std::string& key, const std::string& type = "hash") {
    RunResult result = world_.Run("/usr/sbin/postmap", {"-c", kPostfixDir, "-q", key, type + ":" + map});
    if (result.exit_status != 0) return "(none)";
    return result.out.substr(0, result.out.find('\n'));
  }

  World world_;
};

TEST_F(SetConfig, UsageForAMissingOrUnknownCommand) {
  const std::vector<std::vector<std::string>> usage_errors = {{}, {"mimedefang_x"}, {"all", "x"}};
  for (const std::vector<std::string>& args : usage_errors) {
    RunResult result = world_.Run(kProgram, args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_THAT(result.out, ::testing::StartsWith(kUsageStart));
    EXPECT_THAT(result.out, ::testing::EndsWith("}\n"));
  }
}

// Every command of "all" writes its files; Postfix and Dovecot accept them
// and the maps answer for the store's addresses and aliases, and for a user
// new in the directory.
TEST_F(SetConfig, AllWritesConfigurationTheServersAcceptAndMapsThatAnswer) {
  // A directory user the domain store does not hold yet.
  ASSERT_EQ(world_.AddUser("carol", 1027, 100), 0);
  // Addresses outside the mail domains would catch mail of the node's own
  // names or of a whole domain.
  Record(AddressKey(1026, "root"), "1");
  Record(AddressKey(1026, "@example.com"), "1");
  Record(AddressKey(1026, "bob@other.example"), "1");
  RunResult result = SetConfigRun("all");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(Logged(result, "postfix configuration written (3 domains, sender restriction off)"));
  EXPECT_TRUE(Logged(result, "virtual aliases regenerated (4 addresses)"));
  EXPECT_FALSE(Logged(result, "reload"));  // no server runs

  RunResult postconf = Postconf();
  ASSERT_EQ(postconf.exit_status, 0) << postconf.err;
  EXPECT_EQ(postconf.err, "");
  // The primary domain is local: a directory user receives mail there as
  // soon as the valid-user list names the user.
  EXPECT_THAT(postconf.out, HasSubstr("mydestination = example.com, $myhostname, localhost\n"));
  EXPECT_THAT(postconf.out, HasSubstr("virtual_alias_domains = bücher.example, xn--bcher-kva.example\n"));
  EXPECT_THAT(postconf.out, HasSubstr("mailbox_transport = lmtp:unix:/run/dovecot/lmtp\n"));
  EXPECT_THAT(postconf.out, HasSubstr("smtpd_sasl_path = /run/dovecot/auth-client\n"));
  EXPECT_THAT(postconf.out, HasSubstr("maillog_file = /var/packages/Brevant-Server/target/var/log/postfix.log\n"));
  EXPECT_THAT(postconf.out, Not(HasSubstr("smtpd_sender_login_maps")));
  // No service runs chrooted.
  RunResult master = world_.Run("/usr/sbin/postconf", {"-c", kPostfixDir, "-F", "*/*/chroot"});
  EXPECT_THAT(master.out, Not(HasSubstr("= y"))) << master.out;
  EXPECT_THAT(master.out, HasSubstr("postlog/unix-dgram/chroot = n"));

  RunResult doveconf = Doveconf();
  ASSERT_EQ(doveconf.exit_status, 0) << doveconf.err;
  EXPECT_EQ(doveconf.err, "");
  EXPECT_THAT(doveconf.out, HasSubstr("protocols = imap lmtp\n"));
  // Dovecot's own run folder, where the supervisor's watchdog reads its pid.
  RunResult base_dir = world_.Run("/usr/bin/doveconf", {"-c", kDovecotConf, "-h", "base_dir"});
  EXPECT_EQ(base_dir.out, "/run/dovecot\n") << base_dir.err;
  EXPECT_THAT(doveconf.out, Not(HasSubstr("master = yes")));  // no migration asked for it

  const std::string virtual_alias = kEtc + "/virtual_alias";
  EXPECT_EQ(Query(virtual_alias, "alice@example.com"), "alice@localhost");
  EXPECT_EQ(Query(virtual_alias, "Bob@Example.com"), "bob@localhost");
  EXPECT_EQ(Query(virtual_alias, "alice@xn--bcher-kva.example"), "alice@localhost");
  EXPECT_EQ(Query(virtual_alias, "carol@example.com"), "carol@localhost");
  for (const char* key : {"dave@example.com", "root", "@example.com", "bob@other.example"}) {
    EXPECT_EQ(Query(virtual_alias, key), "(none)") << key;
  }
  EXPECT_EQ(Query(kEtc + "/multidomain/local_alias_maps_1", "sales@example.com"),
            "alice@localhost, bob@localhost, ext@other.example");
  EXPECT_EQ(Query(kEtc + "/multidomain/local_alias_maps_2", "sales@bücher.example"), "(none)");
  EXPECT_EQ(Query(kEtc + "/multidomain/system_alias_maps", "root"), "admin@localhost");
  EXPECT_EQ(Query(kEtc + "/valid_user_list", "alice"), "OK");
  EXPECT_EQ(Query(kEtc + "/valid_user_list", "Brevant-Server"), "(none)");
}

// orva_maild runs local_recipients with the service account's effective ids
// (its real ids root's): the valid-user list is still written and compiled,
// and each user gets a mail directory of their own.
TEST_F(SetConfig, LocalRecipientsAsTheServiceAccount) {
  ASSERT_EQ(SetConfigRun("postfix").exit_status, 0);
  const std::string mail_root = "/var/packages/Brevant-Server/target/var/mail";
  ASSERT_EQ(world_.MakeDir(mail_root), 0);
  RunOptions maild;
  maild.uid = 0;
  maild.gid = 0;
  maild.set_user_id = kServiceUid;
  RunResult result = SetConfigRun("local_recipients", maild);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(Logged(result, "local recipients regenerated"));
  EXPECT_EQ(world_.ReadFile(kEtc + "/valid_user_list"), "alice OK\nbob OK\n");
  EXPECT_EQ(Query(kEtc + "/valid_user_list", "bob"), "OK");
  for (uid_t uid : {1025u, 1026u}) {
    struct stat status;
    ASSERT_EQ(stat(world_.Path(mail_root + "/" + std::to_string(uid) + "/Maildir").c_str(), &status), 0) << uid;
    EXPECT_EQ(status.st_uid, uid);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
  }
}

// The sender login restriction follows "restrict_sender"; with it on, a
// login map that does not exist yet is made empty so that Postfix runs.
TEST_F(SetConfig, RestrictSenderSwitchesTheSenderLoginRestriction) {
  struct Case {
    const char* restrict_sender;
    bool restricted;
  };
  for (const Case& c : {Case{"yes", true}, Case{"no", false}, Case{"yes", true}}) {
    SCOPED_TRACE(c.restrict_sender);
    ASSERT_EQ(SetConfKey(world_, "restrict_sender", c.restrict_sender), 0);
    ASSERT_EQ(SetConfigRun("postfix").exit_status, 0);
    RunResult postconf = Postconf();
    ASSERT_EQ(postconf.exit_status, 0) << postconf.err;
    const std::string primary_logins = std::string(kPostfixDir) + "/primary_domain_logins";
    const std::string login_maps =
        "smtpd_sender_login_maps = hash:" + kEtc + "/login_map, regexp:" + primary_logins + "\n";
    const std::string mismatch = "smtpd_sender_restrictions = reject_sender_login_mismatch\n";
    if (c.restricted) {
      EXPECT_THAT(postconf.out, HasSubstr(login_maps));
      EXPECT_THAT(postconf.out, HasSubstr(mismatch));
      EXPECT_TRUE(world_.Exists(kEtc + "/login_map.db"));
      // An address of the primary domain belongs to the user it names, and
      // to nobody else; other domains' addresses come from the login map.
      EXPECT_EQ(Query(primary_logins, "alice@example.com", "regexp"), "alice");
      EXPECT_EQ(Query(primary_logins, "alice@example.com.evil", "regexp"), "(none)");
      EXPECT_EQ(Query(primary_logins, "alice@bücher.example", "regexp"), "(none)");
    } else {
      EXPECT_THAT(postconf.out, Not(HasSubstr(login_maps)));
      EXPECT_THAT(postconf.out, Not(HasSubstr(mismatch)));
    }
  }
}

// The migration master user exists exactly while the store enables it; its
// password file is readable by root and Dovecot's group only, and keeps its
// password across runs.
TEST_F(SetConfig, MasterUserFollowsTheStore) {
  Record("migration/master_user", "on");
  ASSERT_EQ(SetConfigRun("dovecot").exit_status, 0);
  RunResult doveconf = Doveconf();
  ASSERT_EQ(doveconf.exit_status, 0) << doveconf.err;
  EXPECT_THAT(doveconf.out, HasSubstr("master = yes"));
  EXPECT_THAT(doveconf.out, HasSubstr("auth_master_user_separator = *"));
  const std::string password = world_.ReadFile(kMasterUsers);
  EXPECT_THAT(password, ::testing::MatchesRegex("orva_migration:\\{PLAIN\\}[0-9a-f]{64}\n"));
  struct stat status;
  ASSERT_EQ(stat(world_.Path(kMasterUsers).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_NE(status.st_gid, 0u);  // Dovecot's group
  // The password is not logged.
  RunResult again = SetConfigRun("dovecot");
  ASSERT_EQ(again.exit_status, 0);
  EXPECT_EQ(world_.ReadFile(kMasterUsers), password);
  for (const std::string& message : again.SyslogMessages()) {
    EXPECT_THAT(message, Not(HasSubstr(password.substr(sizeof("orva_migration:{PLAIN}") - 1, 64))));
  }

  Record("migration/master_user", "off");
  ASSERT_EQ(SetConfigRun("dovecot").exit_status, 0);
  EXPECT_FALSE(world_.Exists(kMasterUsers));
  EXPECT_FALSE(world_.Exists(kMasterUserConf));
  doveconf = Doveconf();
  ASSERT_EQ(doveconf.exit_status, 0) << doveconf.err;
  EXPECT_THAT(doveconf.out, Not(HasSubstr("master = yes")));
}

// The plugin lists of both conf.d files come from the record of extra
// plugins that orva_imap_plugin keeps, in the form it edits them.
TEST_F(SetConfig, PluginListsComeFromTheExtraPluginsRecord) {
  ASSERT_EQ(world_.WriteFile("/var/packages/Brevant-Server/etc/extra_plugins", "mail_plugins= quota  notify\n"), 0);
  ASSERT_EQ(SetConfigRun("dovecot").exit_status, 0);
  EXPECT_EQ(world_.ReadFile(kEtc + "/dovecot/conf.d/10-mail.conf"), "mail_plugins= quota notify\n");
  EXPECT_EQ(world_.ReadFile(kEtc + "/dovecot/conf.d/90-plugin.conf"),
            "protocol imap {\n  mail_plugins= quota notify\n}\n");
  RunResult doveconf = Doveconf();
  ASSERT_EQ(doveconf.exit_status, 0) << doveconf.err;
  EXPECT_THAT(doveconf.out, HasSubstr("mail_plugins = quota notify"));
}

// A write that fails leaves the file in place as it was and no temporary
// file beside it; the command fails.
TEST_F(SetConfig, FailedWriteKeepsTheOldFile) {
  ASSERT_EQ(SetConfigRun("postfix").exit_status, 0);
  const std::string main_cf = kPostfixDir + "/main.cf";
  const std::string before = world_.ReadFile(main_cf);
  const std::set<std::string> entries = FolderEntries(world_, kPostfixDir);
  Record(DomainKey(3), "example.net");
  RunOptions options;
  options.fault = {"rename", 4, EIO, ""};  // header_checks, master.cf, the primary logins, then main.cf
  RunResult result = SetConfigRun("postfix", options);
  EXPECT_TRUE(result.fault_injected);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(Logged(result, "cannot write " + main_cf));
  EXPECT_TRUE(Logged(result, "postfix failed"));
  EXPECT_EQ(world_.ReadFile(main_cf), before);
  EXPECT_EQ(FolderEntries(world_, kPostfixDir), entries);
  // The next run writes it.
  ASSERT_EQ(SetConfigRun("postfix").exit_status, 0);
  EXPECT_THAT(world_.ReadFile(main_cf), HasSubstr("example.net"));
}

// A domain name that could break a configuration line is left out.
TEST_F(SetConfig, DomainThatIsNoDomainNameIsLeftOut) {
  Record(DomainKey(3), "evil.example\nsmtpd_relay_restrictions = permit");
  RunResult result = SetConfigRun("postfix");
  ASSERT_EQ(result.exit_status, 0);
  EXPECT_TRUE(Logged(result, "is not a domain name, left out"));
  RunResult postconf = Postconf();
  EXPECT_THAT(postconf.out, Not(HasSubstr("evil")));
  EXPECT_THAT(postconf.out, HasSubstr("reject_unauth_destination"));
}

const char kMailClient[] = R"PY(import imaplib, smtplib, sys, time
client = smtplib.SMTP("127.0.0.1", 25, timeout=20)
client.ehlo("client.example.net")
client.login("alice", "alice-secret")
client.sendmail("alice@example.com", ["bob@example.com", "sales@example.com"],
                b"From: alice@example.com\r\nSubject: quarterly numbers\r\n\r\nhello\r\n")
try:
    client.sendmail("alice@example.com", ["nobody-here@example.com"], b"Subject: x\r\n\r\nx\r\n")
except smtplib.SMTPRecipientsRefused as error:
    print("unknown recipient refused", min(code for code, _ in error.recipients.values()))
client.quit()
# Waits for the copies each user should get.
for user, expected in [("bob", 2), ("alice", 1)]:
    for attempt in range(200):
        imap = imaplib.IMAP4("127.0.0.1", 143)
        imap.login(user, user + "-secret")
        imap.select("INBOX")
        _, found = imap.search(None, "ALL")
        if len(found[0].split()) >= expected:
            break
        imap.logout()
        time.sleep(0.1)
    numbers = found[0].split()
    _, data = imap.fetch(numbers[0], "(BODY[HEADER.FIELDS (SUBJECT)])") if numbers else (None, [(b"", b"none")])
    print(user, len(numbers), data[0][1].decode().strip())
    imap.logout()
)PY";

// The generated files run a mail node: Dovecot and Postfix started from them
// take a message from an authenticated client, deliver it to a user and to
// the members of an alias (bob, addressed directly and as a member of sales,
// gets one copy for each original recipient), refuse an unknown recipient,
// and hand the mail out over IMAP; Postfix's log names the subject.
TEST_F(SetConfig, GeneratedFilesRunAMailNodeEndToEnd) {
  // Passwords in the passwd file itself, as the system's user database.
  std::string passwd = world_.ReadFile("/etc/passwd");
  for (const char* user : {"alice", "bob"}) {
    RunResult hash = world_.Run("/usr/bin/openssl", {"passwd", "-6", std::string(user) + "-secret"});
    ASSERT_EQ(hash.exit_status, 0) << hash.err;
    const std::string entry = std::string(user) + ":x:";
    const std::string hashed = hash.out.substr(0, hash.out.size() - 1);  // without the line end
    passwd.replace(passwd.find(entry), entry.size(), std::string(user) + ":" + hashed + ":");
  }
  ASSERT_EQ(world_.WriteFile("/etc/passwd", passwd), 0);
  // The package's mail root; the users' mail directories in it come with the
  // valid-user list (local_recipients).
  ASSERT_EQ(world_.MakeDir("/var/packages/Brevant-Server/target/var/mail"), 0);
  ASSERT_EQ(world_.WriteFile("/tmp/mail_client.py", kMailClient), 0);
  RunOptions slow;
  slow.timeout_seconds = 120;

  RunResult result = world_.RunScenario(
      kProgram + " all; echo set_config=$?\n"
      "mkdir -p /run/brevant_server_node /var/spool/postfix /var/lib/postfix "
      "/var/packages/Brevant-Server/target/var/log\n"
      "chown postfix /var/lib/postfix\n"
      // The content filter has tests of its own; without it running, the
      // node defers mail, so this world takes mail unfiltered.
      "/usr/sbin/postconf -c " + kPostfixDir + " -e smtpd_milters= non_smtpd_milters= || exit 89\n"
      "/usr/sbin/dovecot -c " + kDovecotConf + " || exit 90\n"
      "/usr/sbin/postfix -c " + kPostfixDir + " start >/dev/null 2>&1 || exit 91\n"
      "i=0\n"
      "until python3 -c 'import socket; [socket.create_connection((\"127.0.0.1\", p), 1).close() for p in (25, 143)]' "
      "2>/dev/null; do\n"
      "  i=$((i+1)); [ $i -gt 100 ] && { echo 'servers did not start' >&2; exit 92; }\n"
      "  sleep 0.1\n"
      "done\n"
      "python3 /tmp/mail_client.py\n" +
      // Running servers are told to read their new configuration.
      kProgram + " postfix; echo postfix=$?\n" + kProgram + " dovecot; echo dovecot=$?\n"
      "/usr/sbin/postfix -c " + kPostfixDir + " status >/dev/null 2>&1 && echo postfix running\n"
      "/usr/sbin/postfix -c " + kPostfixDir + " stop >/dev/null 2>&1\n",
      slow);
  EXPECT_EQ(result.out,
            "set_config=0\n"
            "unknown recipient refused 550\n"
            "bob 2 Subject: quarterly numbers\n"
            "alice 1 Subject: quarterly numbers\n"
            "postfix=0\n"
            "dovecot=0\n"
            "postfix running\n")
      << result.err << world_.ReadFile("/var/packages/Brevant-Server/target/var/log/dovecot.log")
      << world_.ReadFile("/var/packages/Brevant-Server/target/var/log/postfix.log");
  EXPECT_TRUE(Logged(result, "postfix reloaded"));
  EXPECT_TRUE(Logged(result, "dovecot reloaded"));
  EXPECT_FALSE(Logged(result, "reload failed"));
  EXPECT_THAT(world_.ReadFile("/var/packages/Brevant-Server/target/var/log/dovecot.log"),
              HasSubstr("Warning: SIGHUP received - reloading configuration"));
  // The log collector finds the subject in Postfix's log.
  EXPECT_THAT(world_.ReadFile("/var/packages/Brevant-Server/target/var/log/postfix.log"),
              HasSubstr("warning: header Subject: quarterly numbers"));
}

}  // namespace
