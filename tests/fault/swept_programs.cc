// The programs of the fault sweeps (fault_sweep.h), one row each: its world
// with an old result in place, its run, and the parts of its result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mailsvc/mailserver_db.h"
#include "common/package_paths.h"
#include "mailsvc/mdomain/mdomain_layout.h"
#include "tests/fault/fault_sweep.h"
#include "tests/orva_domains/config_db_world.h"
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
  return {"orva_login_map", kAllCalls,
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
                    world.ReadFile(map) + Joined(PostmapQuery(world, map, {"alice@example.com", "bob@bücher.example",
                                                                           "bob@xn--bcher-kva.example"}))};
          }};
}

// orva_bcc_maps: one rule of each table compiled, then one more of each.
ProgramSweep BccMaps() {
  const std::string folder = kEtc + "/bcc";
  return {"orva_bcc_maps", kAllCalls,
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
                    world.ReadFile(sender) + Joined(PostmapQuery(world, sender, {"alice@example.com", "bob@example.com"})),
                    world.ReadFile(recipient) +
                        Joined(PostmapQuery(world, recipient, {"carol@example.com", "dave@example.com"}))};
          }};
}

// orva_group_cache generate: alice's line in place, then bob enabled.
ProgramSweep GroupCache() {
  const std::string cache = "/var/run/dovecot/orva_group_cache_file";
  return {"orva_group_cache", kAllCalls,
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
}

// The parts of an SQLite database's result: the listing of its folder without
// SQLite's companions (a WAL, its index and a journal come and go with the
// connections, whoever made them; what they hold shows in the rows), and the
// integrity check with what the reader's text gives.
std::vector<std::string> DatabaseState(const World& world, const std::string& database, const std::string& read) {
  const std::string folder = database.substr(0, database.rfind('/'));
  const std::string base = database.substr(folder.size() + 1);
  std::string listing;
  std::string names = Listing(world, folder);
  for (size_t at = 0, end; at < names.size(); at = end + 1) {
    end = names.find('\n', at);
    const std::string name = names.substr(at, end - at);
    if (name != base + "-wal" && name != base + "-shm" && name != base + "-journal") listing += name + "\n";
  }
  return {listing, Joined(QueryRows(world.Path(database), "PRAGMA integrity_check")) + read};
}

// The store's parts: the database and the value of key.
std::vector<std::string> StoreState(const World& world, const std::string& key) {
  std::string value = "(none)";
  GetConfKey(world, key, &value);
  return DatabaseState(world, orva::kStoreFile, value);
}

// orva_store_tool --setConfKeyVal: one value of a key stored, then another.
ProgramSweep StoreToolSetConfKeyVal() {
  return {"orva_store_tool --setConfKeyVal", kAllCalls,
          [](World& world) {
            ASSERT_EQ(SetConfKey(world, "mail/relay", "old.example.com"), 0);
            ASSERT_EQ(SetConfKey(world, "account_type", "local"), 0);
          },
          Program("orva_store_tool", {"--setConfKeyVal", "mail/relay", "new.example.com"}),
          [](const World& world) { return StoreState(world, "mail/relay"); }};
}

// orva_store_tool --fileContentDump: a synchronised file in the store, its
// old content at its path.
ProgramSweep StoreToolFileContentDump() {
  const std::string path = "/var/tmp/app.conf";
  return {"orva_store_tool --fileContentDump", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.WriteFile(path, "new content\n"), 0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_store_tool", {"--syncFile", path}).exit_status, 0);
            ASSERT_EQ(world.WriteFile(path, "old content\n"), 0);
          },
          Program("orva_store_tool", {"--fileContentDump", "sync_file-_var_tmp_app.conf"}),
          [=](const World& world) -> std::vector<std::string> {
            return {Listing(world, "/var/tmp"), world.ReadFile(path)};
          }};
}

// orva_virus_record insert: one quarantined message recorded, then another.
ProgramSweep VirusRecord() {
  const std::string db = "/var/packages/Brevant-Server/etc/virus_quarantine.db";
  auto insert = [](const std::string& id) -> std::vector<std::string> {
    return {"insert", "1700000000", "20231114", id, "s@example.com", "r@example.com", "subject", "Eicar", "/q/" + id};
  };
  return {"orva_virus_record", kAllCalls,
          [=](World& world) {
            ASSERT_EQ(world.MakeDir("/var/packages/Brevant-Server/etc"), 0);
            ASSERT_EQ(world.Run(std::string(kBinDir) + "/orva_virus_record", insert("<old>")).exit_status, 0);
          },
          Program("orva_virus_record", insert("<new>")),
          [=](const World& world) {
            return DatabaseState(
                world, db, Joined(QueryRows(world.Path(db), "SELECT * FROM virus_quarantine_table ORDER BY rowid")));
          }};
}

}  // namespace

namespace orva {
namespace sandbox {

std::vector<ProgramSweep> SweptPrograms() {
  return {LoginMap(), BccMaps(), GroupCache(), StoreToolSetConfKeyVal(), StoreToolFileContentDump(), VirusRecord()};
}

}  // namespace sandbox
}  // namespace orva
