// The programs of the fault sweeps (fault_sweep.h), one row each: its world
// with an old result in place, its run, and the parts of its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/mailsvc/alias_db.h"
#include "common/mailsvc/mailserver_db.h"
#include "common/orva_log.h"
#include "common/package_paths.h"
#include "mailsvc/mdomain/mdomain_layout.h"
#include "mailsvc/policy/policy_layout.h"
#include "tests/fault/fault_sweep.h"
#include "tests/orva_domains/config_db_world.h"
#include "tests/orva_log_import/log_db_world.h"
#include "tests/sandbox/dovecot_world.h"
#include "tests/sandbox/real_postfix.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;

const std::vector<std::string> kAllCalls = {"write", "fsync", "rename", "create", "ftruncate", "link"};
const std::string kEtc = "/var/packages/Brevant-Server/target/etc";

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// A program run as root with no arguments but those given.
std::function<RunResult(const World&, const RunOptions&)> Program(const std::string& name,
                                                                  const std::vector<std::string>& args = {}) {
  return [name, args](const World& world, const RunOptions& options) {
    return world.Run(std::string(kBinDir) + "/" + name, args, options);
  };
}

// orva_login_map: alice's map in place, then bob's address added.
ProgramSweep LoginMap() {
  const std::string map = kEtc + "/login_map";
  auto add_user = [](World& world, const std::string& name, uid_t uid, const std::string& address) {
    ASSERT_EQ(world.AddUser(name, uid, 100), 0);
    ASSERT_EQ(SetStoreRecord(world, mdomain_layout::UserKey(uid), name), 0);
    ASSERT_EQ(SetStoreRecord(world, mdomain_layout::AddressKey(uid, address), "1"), 0);
  };
  ProgramSweep sweep = {"orva_login_map", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(InstallPackagePostmap(world), 0);
            ASSERT_EQ(SetConfKey(world, "restrict_sender", "yes"), 0);
            ASSERT_EQ(SetConfKey(world, "account_type", "local"), 0);
            ASSERT_EQ(SetStoreRecord(world, mdomain_layout::DomainKey(1), "example.com"), 0);
            add_user(world, "alice", 1025, "alice@example.com");
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_login_map").exit_status, 0);
            add_user(world, "bob", 1026, "bob@bücher.example");
          },
          Program("orva_login_map"),
          [=](const World& world) -> std::vector<std::string> {
            return {Listing(world, kEtc),
                    MapPart(world.ReadFile(map), PostmapQuery(world, map, {"alice@example.com", "bob@bücher.example",
                                                                            "bob@xn--bcher-kva.example"}))};
          }};
  sweep.first_calls = 3;
  // A kill leaves its mkstemp file beside the map for good, and one during
  // postmap leaves a map that answers nothing until the next run (postmap
  // rebuilds the compiled map in place).
  sweep.kill_fault = "a kill leaves its temporary map file, and one during postmap a compiled map that answers nothing";
  return sweep;
}

// orva_bcc_maps: one rule of each table compiled, then one more of each.
ProgramSweep BccMaps() {
  const std::string folder = kEtc + "/bcc";
  ProgramSweep sweep = {"orva_bcc_maps", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(InstallPackagePostmap(world), 0);
            ASSERT_EQ(SetStoreRecord(world, "domain/1", "example.com"), 0);
            ASSERT_EQ(world.MakeDir("/var/packages/Brevant-Server/etc"), 0);
            const std::string db = world.Path(kMailserverDBPath);
            ASSERT_EQ(ExecSql(db, std::string(kMailserverDBCreateScript) +
                                      "INSERT INTO bcc_table VALUES('alice@example.com', 0, 'boss@example.com', 1);"
                                      "INSERT INTO bcc_table VALUES('carol@example.com', 1, 'archive@example.com', 1);"),
                      0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_bcc_maps").exit_status, 0);
            ASSERT_EQ(ExecSql(db,
                              "INSERT INTO bcc_table VALUES('bob@example.com', 0, 'audit@example.com', 1);"
                              "INSERT INTO bcc_table VALUES('dave@example.com', 1, 'audit@example.com', 1);"),
                      0);
          },
          Program("orva_bcc_maps"),
          [=](const World& world) -> std::vector<std::string> {
            const std::string sender = folder + "/sender_bcc", recipient = folder + "/recipient_bcc";
            return {Listing(world, folder),
                    MapPart(world.ReadFile(sender), PostmapQuery(world, sender, {"alice@example.com", "bob@example.com"})),
                    MapPart(world.ReadFile(recipient),
                            PostmapQuery(world, recipient, {"carol@example.com", "dave@example.com"}))};
          }};
  sweep.first_calls = 3;
  // A kill leaves its mkstemp file beside the map for good, and one during
  // postmap leaves a map that answers nothing until the next run (postmap
  // rebuilds the compiled map in place).
  sweep.kill_fault = "a kill leaves its temporary map file, and one during postmap a compiled map that answers nothing";
  return sweep;
}

// orva_group_cache generate: alice's line in place, then bob enabled.
ProgramSweep GroupCache() {
  const std::string cache = "/var/run/dovecot/orva_group_cache_file";
  ProgramSweep sweep = {"orva_group_cache", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.MakeDir("/run/brevant_server"), 0);
            ASSERT_EQ(world.Chown("/run/brevant_server", kServiceUid, kServiceGid), 0);
            ASSERT_EQ(world.MakeDir("/run/dovecot"), 0);
            ASSERT_EQ(world.AddGroup("team", 2000), 0);
            ASSERT_EQ(world.AddGroup("sales", 2001, {"bob"}), 0);
            ASSERT_EQ(world.AddUser("alice", 1025, 2000), 0);
            ASSERT_EQ(world.AddUser("bob", 1026, 2000), 0);
            ASSERT_EQ(SetStoreRecord(world, "active_user/1025", "alice"), 0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_group_cache", {"generate"}).exit_status, 0);
            ASSERT_EQ(SetStoreRecord(world, "active_user/1026", "bob"), 0);
          },
          Program("orva_group_cache", {"generate"}),
          [=](const World& world) -> std::vector<std::string> {
            return {Listing(world, "/run/dovecot"), Listing(world, "/run/brevant_server"), world.ReadFile(cache)};
          }};
  sweep.first_calls = 3;
  return sweep;
}

// The host path of a database, after a reader that may write has opened it:
// a writer killed in a transaction leaves a hot journal, which such a reader
// rolls back (as the programs' readers do); the read-only readers of the
// tests could not.
std::string Recovered(const World& world, const std::string& database) {
  if (world.Exists(database)) ExecSql(world.Path(database), "SELECT count(*) FROM sqlite_master;");
  return world.Path(database);
}

// The parts of an SQLite database's result: the listing of its folder without
// SQLite's companions of any database there (a WAL, its index and a journal
// come and go with the connections, whoever made them; what they hold shows
// in the rows), and the integrity check with what the reader's text gives.
std::vector<std::string> DatabaseState(const World& world, const std::string& database, const std::string& read) {
  Recovered(world, database);
  const std::string folder = database.substr(0, database.rfind('/'));
  const std::string base = database.substr(folder.size() + 1);
  std::string listing;
  std::string names = Listing(world, folder);
  for (size_t at = 0, end; at < names.size(); at = end + 1) {
    end = names.find('\n', at);
    const std::string name = names.substr(at, end - at);
    auto ends = [&name](const std::string& end) {
      return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (!ends("-wal") && !ends("-shm") && !ends("-journal")) listing += name + "\n";
  }
  return {listing, Joined(QueryRows(Recovered(world, database), "PRAGMA integrity_check")) + read};
}

// The store's parts: the database and the value of key.
std::vector<std::string> StoreState(const World& world, const std::string& key) {
  std::string value = "(none)";
  GetConfKey(world, key, &value);
  return DatabaseState(world, orva::kStoreFile, value);
}

// orva_store_tool --setConfKeyVal: one value of a key stored, then another.
ProgramSweep StoreToolSetConfKeyVal() {
  ProgramSweep sweep = {"orva_store_tool --setConfKeyVal", kAllCalls,
          [](World& world) {
            ASSERT_EQ(SetConfKey(world, "mail/relay", "old.example.com"), 0);
            ASSERT_EQ(SetConfKey(world, "account_type", "local"), 0);
          },
          Program("orva_store_tool", {"--setConfKeyVal", "mail/relay", "new.example.com"}),
          [](const World& world) { return StoreState(world, "mail/relay"); }};
  sweep.first_calls = 3;
  return sweep;
}

// orva_store_tool --fileContentDump: a synchronised file in the store, its
// old content at its path.
ProgramSweep StoreToolFileContentDump() {
  const std::string path = "/var/tmp/app.conf";
  ProgramSweep sweep = {"orva_store_tool --fileContentDump", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.WriteFile(path, "new content\n"), 0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_store_tool", {"--syncFile", path}).exit_status, 0);
            ASSERT_EQ(world.WriteFile(path, "old content\n"), 0);
          },
          Program("orva_store_tool", {"--fileContentDump", "sync_file-_var_tmp_app.conf"}),
          [=](const World& world) -> std::vector<std::string> {
            return {Listing(world, "/var/tmp"), world.ReadFile(path)};
          }};
  sweep.first_calls = 3;
  return sweep;
}

// orva_virus_record insert: one quarantined message recorded, then another.
ProgramSweep VirusRecord() {
  const std::string db = "/var/packages/Brevant-Server/etc/virus_quarantine.db";
  auto insert = [](const std::string& id) -> std::vector<std::string> {
    return {"insert", "1700000000", "20231114", id, "s@example.com", "r@example.com", "subject", "Eicar", "/q/" + id};
  };
  ProgramSweep sweep = {"orva_virus_record", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.MakeDir("/var/packages/Brevant-Server/etc"), 0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_virus_record", insert("<old>")).exit_status, 0);
          },
          Program("orva_virus_record", insert("<new>")),
          [=](const World& world) {
            return DatabaseState(
                world, db, Joined(QueryRows(Recovered(world, db), "SELECT * FROM virus_quarantine_table ORDER BY rowid")));
          }};
  sweep.first_calls = 3;
  return sweep;
}


// The values of store records, one part each ("(none)" for a missing one):
// a reader reads one record at a time.
std::vector<std::string> RecordsState(const World& world, const std::vector<std::string>& keys) {
  std::vector<std::string> parts = DatabaseState(world, orva::kStoreFile, "");
  for (const std::string& key : keys) {
    std::string value = "(none)";
    GetStoreRecord(world, key, &value);
    parts.push_back(key + "=" + value);
  }
  return parts;
}

// orva_content_record insert: one content-policy record stored, then another.
ProgramSweep ContentRecord() {
  auto insert = [](const std::string& id) -> std::vector<std::string> {
    return {"insert", id, "s@example.com", "a@example.com,b@example.com", "20240101", "1704067200", "subject",
            "rule 7", "/q/" + id, "7", "quarantine", "2048"};
  };
  return {"orva_content_record", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_content_record", insert("<old>")).exit_status, 0);
          },
          Program("orva_content_record", insert("<new>")),
          [](const World& world) {
            return DatabaseState(world, orva::kStoreFile,
                                 Joined(QueryRows(Recovered(world, orva::kStoreFile),
                                                  "SELECT value FROM kv WHERE key LIKE 'mcp_record/%' ORDER BY value")));
          }};
}

// orva_db_schema update mailserver: a database that lost an index of the
// creation script gets it back.
ProgramSweep DbSchema() {
  ProgramSweep sweep = {"orva_db_schema", kAllCalls,
                        [](World& world) {
                          ASSERT_EQ(ExecSql(world.Path(kMailserverDBPath),
                                            std::string(kMailserverDBCreateScript) +
                                                "DROP INDEX bcc_name_index;"
                                                "INSERT INTO bcc_table VALUES('alice@example.com', 0, 'a@example.com', 1);"),
                                    0);
                        },
                        Program("orva_db_schema", {"update", "mailserver"}),
                        [](const World& world) {
                          return DatabaseState(world, kMailserverDBPath, DumpDB(Recovered(world, kMailserverDBPath)));
                        }};
  // Its steps' failures are logged and the exit status is 0 by design (the
  // package's upgrade goes on and runs it again next time).
  sweep.failure_exits_zero = true;
  return sweep;
}

// orva_alias_io: aliases of domain 1 in the database, a list imported into
// it, or the domain exported over an older list file.
ProgramSweep AliasIo(bool import) {
  const std::string list = "/var/tmp/aliases.txt";
  auto aliases = [](const World& world) {
    return Joined(QueryRows(Recovered(world, kAliasDBPath),
                            "SELECT domain_idx, alias, type, member FROM alias_info_table ORDER BY 1, 2, 4"));
  };
  return {import ? "orva_alias_io import" : "orva_alias_io export", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(ExecSql(world.Path(kAliasDBPath), std::string(kAliasDBSchemaScript) +
                                                            "INSERT INTO alias_info_table VALUES('root','admin',0,1),"
                                                            "('sales','alice',0,1);"),
                      0);
            ASSERT_EQ(world.WriteFile(list, import ? "sales 0 bob\n\"help desk\" 1 \"CORP\\\\dave\"\n"
                                                   : "# an older export\nold 0 carol\n"),
                      0);
          },
          Program("orva_alias_io", {import ? "import" : "export", list, "1"}),
          [=](const World& world) -> std::vector<std::string> {
            std::vector<std::string> parts = DatabaseState(world, kAliasDBPath, aliases(world));
            parts.push_back(Listing(world, "/var/tmp"));
            parts.push_back(world.ReadFile(list));
            return parts;
          }};
}

// orva_scanner_procs: the scanner template's worker count rewritten.
ProgramSweep ScannerProcs() {
  const std::string folder = "/var/packages/Brevant-Server/target/etc/template";
  const std::string file = folder + "/mailscanner.template";
  return {"orva_scanner_procs", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.WriteFile(file, "Run As User = postfix\nMax Children = 0\nLog Speed = no\n", 0640), 0);
          },
          Program("orva_scanner_procs"),
          [=](const World& world) -> std::vector<std::string> {
            return {Listing(world, folder), world.ReadFile(file)};
          }};
}

// orva_disclaimer_migrate upgrade_v2: a list of the older form rewritten in
// the current one.
ProgramSweep DisclaimerMigrate() {
  return {"orva_disclaimer_migrate", kAllCalls,
          [](World& world) {
            ASSERT_EQ(SetConfKey(world, "mimedefang_disclaimer_list", R"([{"name":"legal","text":"Confidential."}])"),
                      0);
          },
          Program("orva_disclaimer_migrate", {"upgrade_v2"}),
          [](const World& world) { return StoreState(world, "mimedefang_disclaimer_list"); }};
}

// orva_user_policy: refresh gives every user of the directory every setting
// (and drops a gone user's); upgrade moves the earlier records into policies.
ProgramSweep UserPolicy(bool refresh) {
  std::vector<std::string> keys = {"daily_quota/1027", "fts_forbidden/1027", "policy/user/4242/daily_quota"};
  for (uid_t uid : {1025, 1026, 1027}) {
    for (const auto& setting : policy_layout::kSettings) keys.push_back(policy_layout::PolicyKey(uid, setting.name));
  }
  return {refresh ? "orva_user_policy refresh" : "orva_user_policy upgrade", kAllCalls,
          [=](World& world) {
            int uid = 1025;
            for (const char* name : {"alice", "bob", "carol"}) {
              ASSERT_EQ(world.AddUser(name, uid, 100), 0);
              ASSERT_EQ(SetStoreRecord(world, mdomain_layout::UserKey(uid), name), 0);
              ++uid;
            }
            ASSERT_EQ(SetStoreRecord(world, "cluster/inited", "yes"), 0);
            ASSERT_EQ(SetStoreRecord(world, "policy/user/1025/daily_quota", "40"), 0);
            ASSERT_EQ(SetStoreRecord(world, "policy/user/4242/daily_quota", "10"), 0);
            ASSERT_EQ(SetStoreRecord(world, "daily_quota/1027", "15"), 0);
            ASSERT_EQ(SetStoreRecord(world, "fts_forbidden/1027", ""), 0);
          },
          Program("orva_user_policy", {refresh ? "refresh" : "upgrade"}),
          [=](const World& world) { return RecordsState(world, keys); }};
}

// orva_delegation refresh: alice's access list written from the stored
// delegations, bob's (whose delegate is gone) removed.
ProgramSweep Delegation() {
  const std::string root = "/var/packages/Brevant-Server/target/var/mail/";
  auto maildir = [=](uid_t uid) { return root + std::to_string(uid) + "/Maildir"; };
  return {"orva_delegation", kAllCalls,
          [=](World& world) {
            int uid = 1025;
            for (const char* name : {"alice", "bob", "carol"}) {
              ASSERT_EQ(world.AddUser(name, uid, 100), 0);
              ASSERT_EQ(SetStoreRecord(world, mdomain_layout::UserKey(uid), name), 0);
              ASSERT_EQ(world.MakeDir(maildir(uid), 0700), 0);
              ASSERT_EQ(world.Chown(maildir(uid), uid, 100), 0);
              ++uid;
            }
            ASSERT_EQ(SetStoreRecord(world, "cluster/inited", "yes"), 0);
            ASSERT_EQ(SetStoreRecord(world, "delegation/1025/1026", ""), 0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_delegation", {"refresh"}).exit_status, 0);
            ASSERT_EQ(world.WriteFile(maildir(1026) + "/dovecot-acl",
                                      "# mailbox delegations of the mail service\nuser=alice lrwstipekx\n"),
                      0);
            ASSERT_EQ(SetStoreRecord(world, "delegation/1025/1027", ""), 0);
          },
          Program("orva_delegation", {"refresh"}),
          [=](const World& world) -> std::vector<std::string> {
            std::vector<std::string> parts;
            for (uid_t uid : {1025, 1026}) {
              parts.push_back(Listing(world, maildir(uid)));
              const std::string acl = maildir(uid) + "/dovecot-acl";
              parts.push_back(world.Exists(acl) ? world.ReadFile(acl) : "(none)");
            }
            return parts;
          }};
}

// orva_imap_plugin add: a plugin added to the three key-value files.
ProgramSweep ImapPlugin() {
  const std::string extra = "/var/packages/Brevant-Server/etc/extra_plugins";
  const std::string conf = "/var/packages/Brevant-Server/target/etc/dovecot/conf.d";
  const std::string lock = "/var/lock/brevant_server";
  return {"orva_imap_plugin", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.MakeDir(lock, 0755), 0);
            ASSERT_EQ(world.Chown(lock, kServiceUid, kServiceGid), 0);
            ASSERT_EQ(world.InstallStandin("/var/packages/Brevant-Server/target/scripts/daemon/dovecot.sh"), 0);
            ASSERT_EQ(world.WriteFile("/var/packages/Brevant-Server/target/lib/dovecot/lib20_notify_plugin.so", "m"), 0);
            ASSERT_EQ(world.WriteFile(extra, "mail_plugins= quota\n"), 0);
            ASSERT_EQ(world.WriteFile(conf + "/10-mail.conf", "mail_plugins = quota\nmail_privileged_group = mail\n"), 0);
            ASSERT_EQ(world.WriteFile(conf + "/90-plugin.conf", "protocol imap {\n  mail_plugins = quota\n}\n"), 0);
          },
          Program("orva_imap_plugin", {"add", "notify"}),
          [=](const World& world) -> std::vector<std::string> {
            return {Listing(world, "/var/packages/Brevant-Server/etc"), world.ReadFile(extra), Listing(world, conf),
                    world.ReadFile(conf + "/10-mail.conf"), world.ReadFile(conf + "/90-plugin.conf")};
          }};
}

// A synchronised-file record's fields without its MAC (netstrings, the MAC
// last): the MAC is over each world's own random record key.
std::string WithoutMac(const std::string& record) {
  std::vector<std::string> fields;
  for (size_t at = 0; at < record.size();) {
    const size_t colon = record.find(':', at);
    if (colon == std::string::npos) return "(damaged) " + record;
    const size_t length = std::stoul(record.substr(at, colon - at));
    fields.push_back(record.substr(colon + 1, length));
    at = colon + 1 + length + 1;
  }
  if (!fields.empty()) fields.pop_back();
  return Joined(fields);
}

// orva_store_tool --syncFile and --setFile: a file's content stored (signed
// with the record key) over an older stored content.
ProgramSweep StoreToolSync(bool by_key) {
  const std::string path = "/var/tmp/app.conf";
  const std::string record = by_key ? "sync_file/app-key" : "sync_file/sync_file-_var_tmp_app.conf";
  std::vector<std::string> args = by_key ? std::vector<std::string>{"--setFile", "app-key", path}
                                         : std::vector<std::string>{"--syncFile", path};
  return {by_key ? "orva_store_tool --setFile" : "orva_store_tool --syncFile", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.WriteFile(path, "old content\n"), 0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_store_tool", args).exit_status, 0);
            ASSERT_EQ(world.WriteFile(path, "new content\n"), 0);
          },
          Program("orva_store_tool", args),
          [=](const World& world) -> std::vector<std::string> {
            std::string value = "(none)";
            GetStoreRecord(world, record, &value);
            std::vector<std::string> parts = DatabaseState(world, orva::kStoreFile, WithoutMac(value));
            parts.push_back(Listing(world, "/var/tmp"));
            return parts;
          }};
}

// orva_domains upgrade_related_db: configuration databases of the old layout
// upgraded to per-domain rules and aliases.
ProgramSweep DomainsUpgrade() {
  ProgramSweep sweep = {"orva_domains upgrade_related_db", kAllCalls,
          [](World& world) {
            ASSERT_EQ(ExecSql(world.Path(kMailserverDBPath),
                              std::string(kOldMailserverScript) +
                                  "INSERT INTO bcc_table VALUES('alice@example.com', 0, 'audit@example.com');"),
                      0);
            ASSERT_EQ(ExecSql(world.Path(kAliasDBPath), std::string(kOldAliasScript) +
                                                            "INSERT INTO alias_info_table VALUES('root', 'admin', 0),"
                                                            "('sales', 'alice', 0);"),
                      0);
            ASSERT_EQ(SetConfKey(world, "always_bcc", "archive@example.com"), 0);
            ASSERT_EQ(SetConfKey(world, "message_limit", "25"), 0);
          },
          Program("orva_domains", {"upgrade_related_db"}),
          [](const World& world) {
            std::vector<std::string> parts =
                DatabaseState(world, kMailserverDBPath, DumpDB(Recovered(world, kMailserverDBPath)));
            const std::vector<std::string> alias = DatabaseState(world, kAliasDBPath, DumpDB(Recovered(world, kAliasDBPath)));
            parts.push_back(alias[1]);  // the same folder's listing is parts[0]
            return parts;
          }};
  // The upgrade's phases (the BCC column, the always-BCC rule, the aliases'
  // domain, the per-domain limit tables) each commit on their own, and a
  // failed alias or limit phase is logged while the run goes on and exits 0:
  // the next run finds the phases done and does the rest.
  sweep.failure_exits_zero = true;
  sweep.steps_apart = true;
  return sweep;
}

// orva_domains init_env: each domain's alias maps compiled by postalias, a
// second domain added after the first run.
ProgramSweep DomainsMaps() {
  const std::string maps = "/var/packages/Brevant-Server/target/etc/multidomain/";
  return {"orva_domains init_env", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(InstallPackagePostmap(world), 0);
            ASSERT_EQ(world.WriteFile(std::string(kSbinDir) + "/postalias",
                                      std::string("#!/bin/sh\nexec /usr/sbin/postalias -c ") + kPostfixConfigDir +
                                          " \"$@\"\n",
                                      0755),
                      0);
            ASSERT_EQ(world.WriteFile(maps + "system_alias_maps", "postmaster: alice\n"), 0);
            ASSERT_EQ(world.AddUser("alice", 1025, 100), 0);
            ASSERT_EQ(SetStoreRecord(world, "cluster/inited", "yes"), 0);
            ASSERT_EQ(SetConfKey(world, "smtp_main_domain", "example.com"), 0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_domains", {"init_env"}).exit_status, 0);
            ASSERT_EQ(SetStoreRecord(world, mdomain_layout::DomainKey(2), "example.net"), 0);
          },
          Program("orva_domains", {"init_env"}),
          [=](const World& world) -> std::vector<std::string> {
            const std::vector<std::string> names = {"local_alias_maps_1", "local_catchall_maps_1", "local_alias_maps_2",
                                                    "local_catchall_maps_2", "system_alias_maps"};
            // One run asks every map (a line each; "(none)" for no answer).
            std::string script;
            for (const std::string& name : names) {
              script += "/usr/sbin/postalias -c " + std::string(kPostfixConfigDir) + " -q postmaster hash:" + maps +
                        name + " 2>/dev/null || echo '(none)'\n";
            }
            const std::vector<std::string> answers = Lines(world.RunScenario(script).out);
            // The maps are made one after another (every one tried, a failed
            // one logged), each whole on its own: each is a part below, and
            // the listing shows only what else is in the folder (a file left
            // behind).
            std::string others;
            for (const std::string& entry : Lines(Listing(world, maps))) {
              const std::string base = entry.size() > 3 && entry.compare(entry.size() - 3, 3, ".db") == 0
                                           ? entry.substr(0, entry.size() - 3)
                                           : entry;
              if (std::find(names.begin(), names.end(), base) == names.end()) others += entry + "\n";
            }
            std::vector<std::string> parts = {others};
            for (size_t i = 0; i < names.size(); ++i) {
              const std::string path = maps + names[i];
              parts.push_back(MapPart(path + ":\n" + (world.Exists(path) ? world.ReadFile(path) : "(none)\n"),
                                      {i < answers.size() ? answers[i] : "(missing)"}));
            }
            return parts;
          }};
}

// orva_log_import -t mail: a plain-text log loaded into the main mail log
// database (through its working copy).
ProgramSweep LogImport() {
  const std::string main_db = std::string(kLogDir) + "aggr_mail_log_main.db";
  const std::string log = "/var/tmp/mail.log";
  auto line = [](const std::string& id, int date) {
    return "{\"MESSID\":\"" + id + "\",\"QUEID\":\"Q1\",\"TIMESTAMP\":" + std::to_string(date) +
           ",\"SENDER\":\"a@x.org\",\"RECEIVER\":\"b@y.org\",\"SIZE\":100,\"STATUS\":2,"
           "\"HOST\":\"mx\",\"SUBJECT\":\"hi\",\"ORIMAILTO\":\"b@y.org\"}\n";
  };
  ProgramSweep sweep = {"orva_log_import", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.MakeDir(std::string(kLogDir) + "convert_tmp"), 0);
            ASSERT_EQ(world.WriteFile(log, line("m1", 100)), 0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_log_import", {"-t", "mail", log}).exit_status, 0);
            ASSERT_EQ(world.WriteFile(log, line("m2", 200) + line("m3", 300)), 0);
          },
          Program("orva_log_import", {"-t", "mail", log}),
          [=](const World& world) {
            std::string rows;
            for (const std::string& row : ReadMailRowTexts(Recovered(world, main_db))) rows += row + "\n";
            std::vector<std::string> parts = DatabaseState(world, main_db, rows);
            // The working database is the import's own (removed by the next
            // run before it starts): only the main database is read by others.
            const std::string working = "convert_tmp_mail_log.db\n";
            if (const size_t at = parts[0].find(working); at != std::string::npos) parts[0].erase(at, working.size());
            // The progress file is the import's best-effort report (a run
            // that cannot write it goes on): whether it is there is no part
            // of the result; any other file there is a file left behind.
            std::string progress = Listing(world, std::string(kLogDir) + "convert_tmp");
            if (const size_t at = progress.find("\nprogress\n"); at != std::string::npos) progress.erase(at + 1, 9);
            parts.push_back(progress);
            return parts;
          }};
  // Importing the same file again adds its lines again, by design: a run
  // after one that already replaced the main database would double them.
  sweep.appends = true;
  return sweep;
}

// orva_log_trim: yesterday's rows of the current mail log moved into the main
// and archive databases.
ProgramSweep LogTrim() {
  const std::string current = std::string(kLogDir) + "aggr_mail_log.db";
  const long long today = time(nullptr) / 86400 * 86400;
  auto row = [](const std::string& id, long long date) {
    MailRow mail;
    mail.message_id = id;
    mail.date = date;
    mail.subject = "s " + id;
    return mail;
  };
  return {"orva_log_trim", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.MakeDir(kLogDir), 0);
            ASSERT_EQ(SetConfKey(world, "archive_enable_schedule", "yes"), 0);
            ASSERT_EQ(CreateLogDB(world.Path(current), LOG_DB_MAIL), 0);
            ASSERT_EQ(InsertMailRows(world.Path(current), {row("first", today - 2 * 86400)}), 0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_log_trim").exit_status, 0);
            ASSERT_EQ(InsertMailRows(world.Path(current), {row("second", today - 86400), row("today", today + 5)}), 0);
          },
          Program("orva_log_trim"),
          [=](const World& world) {
            std::vector<std::string> parts;
            for (const char* name : {"aggr_mail_log.db", "aggr_mail_log_main.db", "archive_mail_log.db"}) {
              const std::string db = std::string(kLogDir) + name;
              std::string rows = std::string(name) + ":\n";
              for (const std::string& text : ReadMailRowTexts(Recovered(world, db))) rows += text + "\n";
              std::vector<std::string> state = DatabaseState(world, db, rows);
              if (parts.empty()) parts.push_back(state[0]);  // one folder
              parts.push_back(state[1]);
            }
            return parts;
          }};
}

// orva_log_export: the plain log and the current mail database copied to the
// archive share, the archive database moved there under its dates.
ProgramSweep LogExport() {
  const std::string logs = "/var/packages/Brevant-Server/target/var/aggr_log";
  const std::string share = "/var/share/archive";
  ProgramSweep sweep = {
      "orva_log_export", kAllCalls,
      [=](World& world) {
        ASSERT_EQ(world.MakeDir(logs), 0);
        ASSERT_EQ(world.MakeDir(share), 0);
        ASSERT_EQ(SetConfKey(world, "archive_destination", share), 0);
        ASSERT_EQ(SetConfKey(world, "archive_last_archive_time", std::to_string(time(nullptr) - 3600)), 0);
        ASSERT_EQ(world.WriteFile(logs + "/aggr_maillog", "live log\n"), 0);
        ASSERT_EQ(CreateLogDB(world.Path(logs + "/aggr_mail_log.db"), LOG_DB_MAIL), 0);
        ASSERT_EQ(CreateLogDB(world.Path(logs + "/archive_mail_log.db"), LOG_DB_MAIL), 0);
        MailRow row;
        row.message_id = "archived";
        row.date = 1704067200;  // 2024-01-01 UTC
        ASSERT_EQ(InsertMailRows(world.Path(logs + "/archive_mail_log.db"), {row}), 0);
        ASSERT_EQ(world.WriteFile(share + "/aggr_maillog", "an older copy\n"), 0);
      },
      Program("orva_log_export"),
      [=](const World& world) -> std::vector<std::string> {
        const std::string moved = share + "/20240101_20240101_archive_mail_log.db";
        std::string archive = "(none)\n";
        if (world.Exists(moved)) {
          archive = "";
          for (const std::string& text : ReadMailRowTexts(Recovered(world, moved))) archive += text + "\n";
          archive += IntegrityCheck(world.Path(moved));
        }
        return {Listing(world, share), world.ReadFile(share + "/aggr_maillog"), archive, Listing(world, logs)};
      }};
  // Its copies' failures are logged and the run exits 0 while the share
  // exists (the next scheduled run copies again).
  sweep.failure_exits_zero = true;
  return sweep;
}

}  // namespace

namespace orva {
namespace sandbox {

std::vector<ProgramSweep> SweptPrograms() {
  return {LoginMap(),
          BccMaps(),
          GroupCache(),
          StoreToolSetConfKeyVal(),
          StoreToolFileContentDump(),
          StoreToolSync(false),
          StoreToolSync(true),
          VirusRecord(),
          ContentRecord(),
          DbSchema(),
          AliasIo(true),
          AliasIo(false),
          ScannerProcs(),
          DisclaimerMigrate(),
          UserPolicy(true),
          UserPolicy(false),
          Delegation(),
          ImapPlugin(),
          DomainsUpgrade(),
          DomainsMaps(),
          LogImport(),
          LogTrim(),
          LogExport()};
}

}  // namespace sandbox
}  // namespace orva
