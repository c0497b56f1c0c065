// orva_log_export run for real in a sandbox world: plain-text logs, current
// and archive databases in the log folder, the destination under /var.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/orva_log.h"
#include "common/package_paths.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Folder inside the sandbox that SetUp creates. The exporter scans it for plain logs and for the
// current and archive databases, so whatever a test writes here is what a run sees.
const std::string kLogDir = "/var/packages/Brevant-Server/target/var/aggr_log";
// Paths the way the exporter builds them: the folder literal ends in "/".
const std::string kLogDirSlash = kLogDir + "//";
// SetUp creates this folder and stores it under archive_destination. Tests that build their own
// World make it themselves, except the cluster test, which points the key at a folder that is
// never made.
const std::string kDest = "/var/share/archive";
const std::string kProgram = std::string(kBinDir) + "/orva_log_export";
// 2024-01-01 00:00:00 and 2024-01-31 23:59:59 in Tokyo (UTC+9).
constexpr long long kJan1Tokyo = 1704034800;
// With rows at kJan1Tokyo and kJan31EndTokyo, the min and max dates give the 20240101_20240131
// prefix. kJan1Tokyo + 86400 lies between them, so it adds a row without changing the name.
constexpr long long kJan31EndTokyo = 1706713199;

// Adds the exporter's prefix back, so expectations are written as whole lines exactly as the
// exporter prints them.
std::string Mine(const std::string& text) { return "orva_log_export: " + text; }

// The exporter's own error lines, "orva_log_export: <text>".
std::vector<std::string> Errors(const RunResult& result) {
  std::vector<std::string> mine;
  // Keeps the order in which ErrorTexts returns the exporter's lines, so ElementsAre and EXPECT_EQ
  // also check the sequence of failures.
  for (const std::string& text : ErrorTexts(result, "orva_log_export")) mine.push_back(Mine(text));
  return mine;
}

// Each test gets a fresh world_. Tests that need a different configuration, or no destination at
// all, build a local World instead.
class LogExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.MakeDir(kLogDir), 0);
    ASSERT_EQ(world_.MakeDir(kDest), 0);
    // archive_last_archive_time is left unset here, so each test chooses it. Unset is its own
    // case: the seven-day window checked further down.
    SetConfKey(world_, "archive_destination", kDest);
  }

  // A log database of type at a sandbox path, with one row per date.
  void MakeLogDB(const std::string& path, int type, const std::vector<long long>& dates) {
    // Creates the table and indexes for type at the host path that the sandbox path maps to.
    ASSERT_EQ(createLogDB(world_.Path(path), type), 0);
    Exec(path, "", [&](sqlite3* db) {
      for (long long date : dates) {
        // The table name comes from the type, so one helper serves mail and security databases.
        // Only date and host are filled; for example, type LOG_DB_MAIL and date 1 give "INSERT
        // INTO <table>(date, host) VALUES(1, 'mx');". An empty dates list leaves the table without
        // rows.
        std::string sql = "INSERT INTO " + getLogDBTableName(type) + "(date, host) VALUES(" +
                          std::to_string(date) + ", 'mx');";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
      }
    });
  }

  // Opens the database at a sandbox path, runs setup SQL, then body.
  template <typename Body>
  void Exec(const std::string& path, const std::string& sql, Body body) {
    sqlite3* db = nullptr;
    // A failed ASSERT returns from this void function early, so body never runs on a database that
    // did not open.
    ASSERT_EQ(sqlite3_open(world_.Path(path).c_str(), &db), SQLITE_OK);
    if (!sql.empty()) {
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    // Whatever the body changes on the handle applies at close. The WAL test turns off the
    // checkpoint on close here, so its -wal file survives.
    body(db);
    sqlite3_close(db);
  }

  // One integer the query gives on the database at a sandbox path.
  long long Query(const std::string& path, const std::string& sql) {
    // Stays -1 when the statement yields no row, which is distinct from a count of 0. Only the
    // first column of the first row is read.
    long long value = -1;
    Exec(path, "", [&](sqlite3* db) {
      sqlite3_stmt* statement = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
      if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
      sqlite3_finalize(statement);
    });
    return value;
  }

  void WriteWithMtime(const std::string& path, const std::string& content, time_t mtime) {
    ASSERT_EQ(world_.WriteFile(path, content), 0);
    // Index 0 is the access time and index 1 the modification time. Both are set to whole seconds,
    // because the exporter compares file times with the stored last archive time.
    struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimes(world_.Path(path).c_str(), times), 0);
  }

  std::string Conf(const std::string& key) {
    // Returned as-is if GetConfKey does not fill value. A missing key then fails string
    // comparisons visibly, and std::stoll throws on it.
    std::string value = "<unset>";
    GetConfKey(world_, key, &value);
    return value;
  }

  // Runs the exporter with no arguments. options only carries the environment, such as TZ.
  RunResult Export(const RunOptions& options = {}) { return world_.Run(kProgram, {}, options); }

  World world_;
};

TEST_F(LogExportTest, ADestinationUnsetOrEmptyStopsTheRun) {
  // Covers two cases: the key never set, and the key set to an empty string. Each pass uses a
  // fresh World.
  for (bool set_empty : {false, true}) {
    World world;
    ASSERT_EQ(world.WriteFile(kLogDir + "/aggr_maillog", "live\n"), 0);
    SetConfKey(world, "archive_last_archive_time", "0");
    if (set_empty) SetConfKey(world, "archive_destination", "");
    RunResult result = world.Run(kProgram);
    EXPECT_EQ(result.exit_status, 255) << set_empty;
    EXPECT_THAT(Errors(result), ElementsAre(Mine("Failed to mailConfGet archive destination")));
    std::string last;
    EXPECT_TRUE(GetConfKey(world, "archive_last_archive_time", &last));
    // The stored time staying "0" shows the run stopped before any export.
    EXPECT_EQ(last, "0") << "nothing was exported";
  }
}

TEST_F(LogExportTest, ExportsPlainLogsCurrentDatabasesAndTheDatedArchive) {
  // One hour in the past, so every file written now is newer than the last run.
  time_t last = time(nullptr) - 3600;
  SetConfKey(world_, "archive_last_archive_time", std::to_string(last));
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", "live log\n"), 0);
  // Three rotated logs sit one second before, exactly at, and 60 seconds after last. This pins the
  // boundary: a modification time equal to the last archive time is copied, an earlier one is not.
  WriteWithMtime(kLogDir + "/aggr_maillog-20240101.xz", "before", last - 1);
  WriteWithMtime(kLogDir + "/aggr_maillog-20240102.xz", "at", last);
  WriteWithMtime(kLogDir + "/aggr_maillog-20240103", "after", last + 60);

  MakeLogDB(kLogDir + "/aggr_mail_log.db", LOG_DB_MAIL, {1, 2, 3});
  // The -wal and -shm files are plain bytes, not real SQLite files. The check only needs them
  // copied beside their database unchanged.
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_mail_log.db-wal", "wal bytes"), 0);
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_mail_log.db-shm", "shm bytes"), 0);
  MakeLogDB(kLogDir + "/aggr_security_log.db", LOG_DB_SECURITY, {7});

  // The archive as the rotation leaves it: non-date indexes dropped.
  std::string archive = kLogDir + "/archive_mail_log.db";
  MakeLogDB(archive, LOG_DB_MAIL, {kJan1Tokyo, kJan31EndTokyo, kJan1Tokyo + 86400});
  // Applies the rotation's drop set to the archive. The exporter must then rebuild the indexes,
  // which the count of 8 at the end verifies. The body does nothing.
  Exec(archive, getMailLogDBRotationDropSet("main"), [](sqlite3*) {});

  RunOptions tokyo;
  tokyo.env = {{"TZ", "Asia/Tokyo"}};
  // before and after bracket the run, so the new last archive time must fall between them.
  time_t before = time(nullptr);
  RunResult result = Export(tokyo);
  time_t after = time(nullptr);

  EXPECT_EQ(result.exit_status, 0) << result.err;
  // A missing archive database is logged but does not change the exit status of 0.
  EXPECT_THAT(Errors(result),
              ElementsAre(Mine(kLogDirSlash + "archive_security_log.db is not exist")));

  EXPECT_EQ(world_.ReadFile(kDest + "/aggr_maillog"), "live log\n");
  EXPECT_FALSE(world_.Exists(kDest + "/aggr_maillog-20240101.xz")) << "older than the last run";
  EXPECT_EQ(world_.ReadFile(kDest + "/aggr_maillog-20240102.xz"), "at") << "equal time is copied";
  EXPECT_EQ(world_.ReadFile(kDest + "/aggr_maillog-20240103"), "after");
  long long stored = std::stoll(Conf("archive_last_archive_time"));
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, after);

  for (const char* name : {"aggr_mail_log.db", "aggr_mail_log.db-wal", "aggr_mail_log.db-shm",
                           "aggr_security_log.db"}) {
    // Current databases and their companion files are copied byte for byte and stay in the log
    // folder.
    EXPECT_EQ(world_.ReadFile(kDest + "/" + name), world_.ReadFile(kLogDir + "/" + name)) << name;
    EXPECT_TRUE(world_.Exists(kLogDir + "/" + name)) << "the current database stays: " << name;
  }

  // Named after its rows' dates in local (Tokyo) time; UTC would say 20231231.
  std::string moved = kDest + "/20240101_20240131_archive_mail_log.db";
  EXPECT_FALSE(world_.Exists(archive));
  ASSERT_TRUE(world_.Exists(moved));
  EXPECT_EQ(Query(moved, "SELECT COUNT(*) FROM mail_log_table;"), 3);
  // The moved file holds all three rows and the full index set from the rebuild.
  EXPECT_EQ(Query(moved, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index';"), 8)
      << "every index of the rebuild set";
}

TEST_F(LogExportTest, AnArchiveInUseMovesWithItsWalAndShm) {
  SetConfKey(world_, "archive_last_archive_time", "0");
  // Rows still in the write-ahead log of the archive; a reader keeps it open,
  // so neither the exporter's reads nor its index rebuild fold the log back.
  std::string archive = kLogDir + "/archive_mail_log.db";
  // This row goes into the main database file. The row inserted below stays only in the -wal.
  MakeLogDB(archive, LOG_DB_MAIL, {1704067200});
  Exec(archive, "PRAGMA journal_mode=WAL;", [](sqlite3* db) {
    // Stops SQLite from checkpointing on close. Without this, closing would fold the -wal back
    // into the database and remove it, and the next assertion would fail.
    ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO mail_log_table(date) VALUES(1706659200);", nullptr, nullptr, nullptr),
              SQLITE_OK);
  });
  ASSERT_TRUE(world_.Exists(archive + "-wal"));
  // The reader keeps the archive open through its pipe for 30 seconds. The loop waits until it has
  // printed its count, so the database is open before the exporter starts. $! is the background
  // sqlite3 process, which is killed at the end.
  RunResult result = world_.RunScenario(
      "(echo 'SELECT COUNT(*) FROM mail_log_table;'; sleep 30) | sqlite3 " + archive + " > /tmp/reader &\n"
      "while [ ! -s /tmp/reader ]; do sleep 0.05; done\n" +
      kProgram + "\n"
      "echo status $?\n"
      "kill $!\n");
  // stdout holds only the echoed status, because the reader's output goes to /tmp/reader.
  EXPECT_EQ(result.out, "status 0\n") << result.err;
  EXPECT_THAT(Errors(result), ElementsAre(Mine(kLogDirSlash + "archive_security_log.db is not exist")));

  std::string moved = kDest + "/20240101_20240131_archive_mail_log.db";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(world_.Exists(archive + suffix)) << suffix;
    EXPECT_TRUE(world_.Exists(moved + suffix)) << suffix;
  }
  // The count is 2 only if the moved -wal travelled with the database. Otherwise the second row
  // would be missing.
  EXPECT_EQ(Query(moved, "SELECT COUNT(*) FROM mail_log_table;"), 2) << "the logged row came along";
  EXPECT_EQ(Query(moved, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index';"), 8);
}

TEST_F(LogExportTest, WithoutALastArchiveTimeCopiesTheLastSevenDays) {
  struct Case {
    // A null pointer means the key is never written, as opposed to being set to some text.
    const char* stored;  // nullptr: unset
    bool old_copied;
    std::vector<std::string> errors;
  } cases[] = {
      {nullptr, false, {Mine("Failed to mailConfGet LastArchiveTime")}},
      // A value that does not convert counts as 0: every rotated log is copied.
      {"not a number", true, {}},
  };
  for (const Case& c : cases) {
    World world;
    // This local World has no SetUp, so the destination, its key and the log folder are made here.
    ASSERT_EQ(world.MakeDir(kDest), 0);
    SetConfKey(world, "archive_destination", kDest);
    if (c.stored) SetConfKey(world, "archive_last_archive_time", c.stored);
    ASSERT_EQ(world.MakeDir(kLogDir), 0);
    time_t now = time(nullptr);
    // Ages of 8 and 6 days straddle the seven-day window used when no last archive time is stored.
    // When "not a number" counts as 0, both logs are newer than the cut-off.
    for (auto [name, age] : {std::pair{"aggr_maillog-old", 8 * 86400}, {"aggr_maillog-recent", 6 * 86400}}) {
      std::string path = kLogDir + "/" + name;
      ASSERT_EQ(world.WriteFile(path, name), 0);
      struct timeval times[2] = {{now - age, 0}, {now - age, 0}};
      ASSERT_EQ(utimes(world.Path(path).c_str(), times), 0);
    }
    RunResult result = world.Run(kProgram);
    EXPECT_EQ(result.exit_status, 0);
    // Case-specific errors come first. The two missing-archive lines follow in mail-then-security
    // order, and EXPECT_EQ checks that whole order.
    std::vector<std::string> expected = c.errors;
    for (const char* name : {"archive_mail_log.db", "archive_security_log.db"}) {
      expected.push_back(Mine(kLogDirSlash + name + " is not exist"));
    }
    EXPECT_EQ(Errors(result), expected);
    EXPECT_TRUE(world.Exists(kDest + "/aggr_maillog-recent"));
    EXPECT_EQ(world.Exists(kDest + "/aggr_maillog-old"), c.old_copied);
  }
}

TEST_F(LogExportTest, AnArchiveWithoutRowsStaysAndTheRunSucceeds) {
  SetConfKey(world_, "archive_last_archive_time", "0");
  // A table with no rows has no min or max date, so no archive name can be built. The file stays,
  // and the chain of three errors follows.
  MakeLogDB(kLogDir + "/archive_mail_log.db", LOG_DB_MAIL, {});
  RunResult result = Export();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(Errors(result),
              ElementsAre(Mine("Cannot get max or min date of db: " + kLogDirSlash + "archive_mail_log.db"),
                          Mine("copy archive db fail"), Mine("Archive mail log db Error"),
                          Mine(kLogDirSlash + "archive_security_log.db is not exist")));
  EXPECT_TRUE(world_.Exists(kLogDir + "/archive_mail_log.db"));
}

TEST_F(LogExportTest, ArchivesTheSecurityLogToo) {
  SetConfKey(world_, "archive_last_archive_time", "0");
  // Two rows one day apart give the 20240101_20240102 prefix expected below.
  MakeLogDB(kLogDir + "/archive_security_log.db", LOG_DB_SECURITY, {1704067200, 1704153600});
  RunResult result = Export();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(Errors(result), ElementsAre(Mine(kLogDirSlash + "archive_mail_log.db is not exist")));
  std::string moved = kDest + "/20240101_20240102_archive_security_log.db";
  ASSERT_TRUE(world_.Exists(moved));
  EXPECT_FALSE(world_.Exists(kLogDir + "/archive_security_log.db"));
  // The creation script's six indexes; the rebuild set adds none of its own.
  EXPECT_EQ(Query(moved, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index';"), 6);
}

TEST_F(LogExportTest, AGoneDestinationIsReportedOnlyByTheBalancerOfAHealthyCluster) {
  struct Case {
    const char* health;
    const char* balancer;
    bool notified;
  } cases[] = {
      {"yes", "node-1", true},
      {"yes", "node-2", false},
      {"no", "node-1", false},
  };
  // This folder is never created, so the destination is gone when the run starts.
  const std::string gone = "/var/share/removed";
  for (const Case& c : cases) {
    World world;
    SetConfKey(world, "archive_destination", gone);
    SetConfKey(world, "archive_last_archive_time", "0");
    SetConfKey(world, "archive_enable_schedule", "yes");
    SetStoreRecord(world, "cluster/inited", "yes");
    SetStoreRecord(world, "cluster/node/node-1", "10.0.0.1");
    // Makes this machine node-1. In the node-2 case it is therefore not the balancer.
    ASSERT_EQ(world.WriteFile(orva::kNodeFile, "host_id= node-1\n"), 0);
    SetStoreRecord(world, "cluster/health", c.health);
    SetStoreRecord(world, "cluster/balancer", c.balancer);
    // The %SHARED_FOLDER% placeholder is replaced by the missing destination in the notification
    // line checked below.
    ASSERT_EQ(world.WriteFile("/var/packages/Brevant-Server/target/app/texts/BREVANT_SERVER_ARCHIVE_SHARE_REMOVE",
                              "The shared folder %SHARED_FOLDER% is gone.\n"),
              0);
    RunResult result = world.Run(kProgram);
    // The run fails with 255 in every case. Only the notification and the schedule switch depend
    // on health and balancer.
    EXPECT_EQ(result.exit_status, 255) << c.health << " " << c.balancer;
    std::string schedule;
    ASSERT_TRUE(GetConfKey(world, "archive_enable_schedule", &schedule));
    if (c.notified) {
      EXPECT_THAT(Errors(result), IsEmpty());
      std::vector<std::string> lines = world.NotificationLines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_THAT(lines[0], ::testing::HasSubstr("BREVANT_SERVER_ARCHIVE_SHARE_REMOVE"));
      EXPECT_THAT(lines[0], ::testing::HasSubstr("The shared folder /var/share/removed is gone."));
      // The notifying node also turns the scheduled archive off. The other cases leave it at
      // "yes".
      EXPECT_EQ(schedule, "no");
    } else {
      EXPECT_THAT(Errors(result), ElementsAre(Mine("Cluster is not healthy or Node is not the balancer")));
      EXPECT_THAT(world.NotificationLines(), IsEmpty());
      EXPECT_EQ(schedule, "yes");
    }
  }
}

TEST_F(LogExportTest, LockFailuresAreLoggedAndTheRunGoesOn) {
  SetConfKey(world_, "archive_last_archive_time", "0");
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", "live\n"), 0);
  MakeLogDB(kLogDir + "/archive_mail_log.db", LOG_DB_MAIL, {1704067200});
  // The lock folder is a file: no lock can be taken.
  ASSERT_EQ(world_.WriteFile("/run/lock/brevant_server", ""), 0);
  // With a regular file where the lock folder should be, neither lock can be taken. Both database
  // steps fail, but the plain-text pass still runs.
  RunResult result = Export();
  EXPECT_EQ(result.exit_status, 0);
  std::vector<std::string> errors = Errors(result);
  // If the count differs, all lines are printed so the stray or missing one can be seen.
  ASSERT_EQ(errors.size(), 4u) << ::testing::PrintToString(errors);
  // A regex is used because the code and source location in brackets vary. Only their shape is
  // fixed.
  EXPECT_THAT(errors[0], ::testing::MatchesRegex("orva_log_export: fail to get file lock for mail log "
                                                 "database\\.\\[0x0300 [a-z_]+\\.cc:[0-9]+\\]"));
  EXPECT_EQ(errors[1], Mine("Archive mail log db Error"));
  EXPECT_EQ(errors[2], errors[0]) << "the security lock has the same text";
  EXPECT_EQ(errors[3], Mine("Archive security log db Error"));
  EXPECT_EQ(world_.ReadFile(kDest + "/aggr_maillog"), "live\n");
  EXPECT_TRUE(world_.Exists(kLogDir + "/archive_mail_log.db")) << "not moved without its lock";
}

TEST_F(LogExportTest, WaitsForTheLockThatAnotherProcessHolds) {
  SetConfKey(world_, "archive_last_archive_time", "0");
  MakeLogDB(kLogDir + "/archive_mail_log.db", LOG_DB_MAIL, {1704067200});
  // The holder marks its release; the exporter must only move after it.
  RunResult result = world_.RunScenario(
      "mkdir -p /var/lock/brevant_server\n"
      "flock /var/lock/brevant_server/mail_log_db.file sh -c 'touch /tmp/held; sleep 1; touch /tmp/released' &\n"
      "while [ ! -e /tmp/held ]; do sleep 0.05; done\n"
      + kProgram + "\n"
      "echo status $?\n"
      "[ -e /tmp/released ] && echo waited\n"
      "wait\n");
  // /tmp/held shows the lock was taken before the exporter started. /tmp/released existing after
  // the exporter ends shows it waited for the release rather than failing. wait reaps the holder.
  EXPECT_EQ(result.out, "status 0\nwaited\n") << result.err;
  EXPECT_TRUE(world_.Exists(kDest + "/20240101_20240101_archive_mail_log.db"));
}

TEST_F(LogExportTest, AMoveThatDidNotHappenLeavesTheArchiveAndCreatesNothing) {
  SetConfKey(world_, "archive_last_archive_time", "0");
  MakeLogDB(kLogDir + "/archive_mail_log.db", LOG_DB_MAIL, {1704067200, 1706659200});
  ASSERT_EQ(world_.InstallStandin("/usr/bin/mv"), 0);
  ASSERT_EQ(world_.SetStandinControl("mv", "exit", "1"), 0);
  RunResult result = Export();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(Errors(result),
              ElementsAre(Mine("fail to archive copy db"), Mine("copy archive db fail"),
                          Mine("Archive mail log db Error"),
                          Mine(kLogDirSlash + "archive_security_log.db is not exist")));
  std::vector<StandinCall> moves = world_.StandinCalls("mv");
  ASSERT_EQ(moves.size(), 1u);
  // The source keeps the folder's doubled slash, and -- ends the options. Exactly one call shows
  // the move is not retried.
  EXPECT_THAT(moves[0].args, ElementsAre("-u", "--", kLogDirSlash + "archive_mail_log.db",
                                         kDest + "/20240101_20240131_archive_mail_log.db"));
  EXPECT_TRUE(world_.Exists(kLogDir + "/archive_mail_log.db"));
  // No database may be created at the target after a failed move, for example by opening the
  // target path.
  EXPECT_FALSE(world_.Exists(kDest + "/20240101_20240131_archive_mail_log.db"))
      << "no empty database in place of the one that did not move";
}

TEST_F(LogExportTest, AFailedPlainCopyKeepsTheLastArchiveTime) {
  SetConfKey(world_, "archive_last_archive_time", "100");
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", "live\n"), 0);
  // Both rotated logs are written now, which is well after time 100, so each is a copy candidate.
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog-1", "one\n"), 0);
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog-2", "two\n"), 0);
  ASSERT_EQ(world_.InstallStandin("/usr/bin/cp"), 0);
  ASSERT_EQ(world_.SetStandinControl("cp", "exit", "1"), 0);
  RunResult result = Export();
  EXPECT_EQ(result.exit_status, 0);
  // The live aggr_maillog copy fails too (copies[0]) but gets no "fail to copy" line. Only rotated
  // logs report one.
  EXPECT_THAT(Errors(result),
              ElementsAre(Mine("fail to copy " + kLogDirSlash + "aggr_maillog-1"),
                          Mine("fail to copy " + kLogDirSlash + "aggr_maillog-2"),
                          Mine("Archive plain text log Error"),
                          Mine(kLogDirSlash + "archive_mail_log.db is not exist"),
                          Mine(kLogDirSlash + "archive_security_log.db is not exist")));
  EXPECT_EQ(Conf("archive_last_archive_time"), "100");

  // cp's command lines; its status for the databases only counts when cp
  // could not run at all.
  std::vector<StandinCall> copies = world_.StandinCalls("cp");
  // Five calls: the live log, the two rotated logs, then one call per database type. copies[2] is
  // aggr_maillog-2 and is not checked.
  ASSERT_EQ(copies.size(), 5u);
  EXPECT_THAT(copies[0].args, ElementsAre("-u", "--remove-destination", "--", kLogDirSlash + "aggr_maillog", kDest + "/aggr_maillog"));
  EXPECT_THAT(copies[1].args, ElementsAre("-u", "--remove-destination", "--", kLogDirSlash + "aggr_maillog-1", kDest + "/aggr_maillog-1"));
  // One call takes the database, -wal and -shm into the destination with a trailing slash. The
  // companion names are passed even though none of these files exist here.
  EXPECT_THAT(copies[3].args,
              ElementsAre("-u", "--remove-destination", "--", kLogDir + "/aggr_mail_log.db", kLogDir + "/aggr_mail_log.db-wal",
                          kLogDir + "/aggr_mail_log.db-shm", kDest + "/"));
  EXPECT_THAT(copies[4].args,
              ElementsAre("-u", "--remove-destination", "--", kLogDir + "/aggr_security_log.db", kLogDir + "/aggr_security_log.db-wal",
                          kLogDir + "/aggr_security_log.db-shm", kDest + "/"));
}

// A user who can write the share plants links named like the exported files,
// pointing at a root-only file. Root writes through none of them: each is
// refused with its name, the plain-text pass counts as failed (the last
// archive time stays), a refused database copy skips that type's archive
// move, and the files without a link are exported as usual.
TEST_F(LogExportTest, LinksPlantedInTheShareAreRefusedNotWrittenThrough) {
  const std::string secret = "/var/packages/Brevant-Server/etc/secret";
  // Mode 0600; the content must be unchanged after the run.
  ASSERT_EQ(world_.WriteFile(secret, "root only\n", 0600), 0);
  SetConfKey(world_, "archive_last_archive_time", "100");
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", "live\n"), 0);
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog-1", "one\n"), 0);
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog-2", "two\n"), 0);
  MakeLogDB(kLogDir + "/aggr_mail_log.db", LOG_DB_MAIL, {1});
  MakeLogDB(kLogDir + "/archive_mail_log.db", LOG_DB_MAIL, {1704067200});
  MakeLogDB(kLogDir + "/aggr_security_log.db", LOG_DB_SECURITY, {1});
  MakeLogDB(kLogDir + "/archive_security_log.db", LOG_DB_SECURITY, {1704067200});
  const std::string moved_security = kDest + "/20240101_20240101_archive_security_log.db";
  // Four links: two plain-text names, the mail current database's -wal, and the -shm beside the
  // moved security archive.
  for (const std::string& planted : {kDest + "/aggr_maillog", kDest + "/aggr_maillog-1",
                                     kDest + "/aggr_mail_log.db-wal", moved_security + "-shm"}) {
    ASSERT_EQ(symlink(secret.c_str(), world_.Path(planted).c_str()), 0) << planted;
  }

  RunResult result = Export();

  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(world_.ReadFile(secret), "root only\n");
  // The link for the live log is refused without a "fail to copy" line, while aggr_maillog-1 gets
  // both. The refused mail -wal fails the current copy, which skips the mail archive move. The
  // security archive moves, and then its -shm is refused.
  EXPECT_THAT(Errors(result),
              ElementsAre(Mine("refused to write through the link " + kDest + "/aggr_maillog"),
                          Mine("refused to write through the link " + kDest + "/aggr_maillog-1"),
                          Mine("fail to copy " + kLogDirSlash + "aggr_maillog-1"),
                          Mine("Archive plain text log Error"),
                          Mine("refused to write through the link " + kDest + "/aggr_mail_log.db-wal"),
                          Mine("fail to copy db"), Mine("copy current db fail"), Mine("Archive mail log db Error"),
                          Mine("refused to write through the link " + moved_security + "-shm"),
                          Mine("fail to archive copy db"), Mine("copy archive db fail"),
                          Mine("Archive security log db Error")));
  EXPECT_EQ(Conf("archive_last_archive_time"), "100");
  // aggr_maillog-2 has no link and is exported as usual.
  EXPECT_EQ(world_.ReadFile(kDest + "/aggr_maillog-2"), "two\n");
  EXPECT_TRUE(world_.Exists(kLogDir + "/archive_mail_log.db")) << "not moved without its copy";
  EXPECT_EQ(world_.ReadFile(kDest + "/aggr_security_log.db"), world_.ReadFile(kLogDir + "/aggr_security_log.db"));
  EXPECT_TRUE(world_.Exists(moved_security)) << "the database moved before its companion was refused";
}

TEST_F(LogExportTest, ACopyThatCannotRunSkipsTheArchiveMove) {
  SetConfKey(world_, "archive_last_archive_time", "100");
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog-1", "one\n"), 0);
  MakeLogDB(kLogDir + "/archive_mail_log.db", LOG_DB_MAIL, {1704067200});
  // cp is there but cannot be started: every copy fails before it runs.
  RunResult result = world_.RunScenario(
      ": > /tmp/cp; chmod 644 /tmp/cp; mount --bind /tmp/cp /usr/bin/cp\n" + kProgram +
      "\n"
      "echo status $?\n");
  EXPECT_EQ(result.out, "status 0\n") << result.err;
  // No missing-archive line for security appears, because its failed current copy skips the
  // archive step before that check.
  EXPECT_THAT(Errors(result),
              ElementsAre(Mine("fail to copy " + kLogDirSlash + "aggr_maillog-1"),
                          Mine("Archive plain text log Error"), Mine("fail to copy db"),
                          Mine("copy current db fail"), Mine("Archive mail log db Error"),
                          Mine("fail to copy db"), Mine("copy current db fail"),
                          Mine("Archive security log db Error")));
  EXPECT_EQ(Conf("archive_last_archive_time"), "100");
  EXPECT_TRUE(world_.Exists(kLogDir + "/archive_mail_log.db")) << "not moved without its copy";
  EXPECT_FALSE(world_.Exists(kDest + "/20240101_20240101_archive_mail_log.db"));
}

TEST_F(LogExportTest, ARotatedLogWithoutModificationTimeEndsThePlainPass) {
  SetConfKey(world_, "archive_last_archive_time", "100");
  // A modification time of 0 produces "get file mtime error". aggr_maillog-b at 200 would
  // otherwise be copied, since 200 is after 100.
  WriteWithMtime(kLogDir + "/aggr_maillog-a", "a", 0);
  WriteWithMtime(kLogDir + "/aggr_maillog-b", "b", 200);
  RunResult result = Export();
  EXPECT_EQ(result.exit_status, 0);
  // Contains is used because the database lines that follow are not pinned here.
  EXPECT_THAT(Errors(result), Contains(Mine("get file mtime error")));
  EXPECT_THAT(Errors(result), Contains(Mine("Archive plain text log Error")));
  EXPECT_FALSE(world_.Exists(kDest + "/aggr_maillog-b")) << "the pass ended at the first log";
  EXPECT_EQ(Conf("archive_last_archive_time"), "100");
}

}  // namespace
