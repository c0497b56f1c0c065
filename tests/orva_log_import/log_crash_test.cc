// Crash safety of the log tools: real runs of orva_log_import and
// orva_log_trim killed with SIGKILL at many points spread over a whole run.
// After each kill the main and current databases must open and pass
// PRAGMA integrity_check and no row may be lost (every row is in the current
// or the main database); after the next, complete run every row must be
// there exactly once (and, for the rotation, in the archive exactly once).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "common/orva_log.h"
#include "tests/orva_log_import/log_db_world.h"
#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

using namespace orva::sandbox;

namespace {

const std::string kMainDB = std::string(kLogDir) + "aggr_mail_log_main.db";
const std::string kCurrentDB = std::string(kLogDir) + "aggr_mail_log.db";
const std::string kArchiveDB = std::string(kLogDir) + "archive_mail_log.db";
// At least 50 kill points over the two tools, each landing on a running
// program.
constexpr int kKillsPerTool = 26;

std::vector<std::string> Merge(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

// Rows of expected that are missing from have (both sorted multisets).
std::vector<std::string> Missing(const std::vector<std::string>& expected,
                                 const std::vector<std::string>& have) {
  std::vector<std::string> missing;
  std::set_difference(expected.begin(), expected.end(), have.begin(), have.end(),
                      std::back_inserter(missing));
  return missing;
}

void ExpectIntact(const World& world, const std::string& db) {
  if (!world.Exists(db)) return;
  EXPECT_EQ(IntegrityCheck(world.Path(db)), "ok") << db;
}

// Fills a log database at host path with n generated rows whose dates start
// at first_date and step by step seconds.
void Fill(const std::string& host_path, int n, long long first_date, int step, const char* tag) {
  ASSERT_EQ(CreateLogDB(host_path, LOG_DB_MAIL), 0);
  std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(n) + ") INSERT INTO mail_log_table SELECT '<" + tag +
      "' || i || '@example.com>', 'Q' || i, " + std::to_string(first_date) + " + i * " +
      std::to_string(step) +
      ", 'user' || (i % 97) || '@example.com', 'rcpt' || (i % 89) || '@example.org', i % 50000, "
      "i % 5, 'mx1', 'Subject '' ' || i, 'rcpt' || (i % 89) || '@example.org' FROM n;";
  // Faster without the indexes; they are built again afterwards.
  ASSERT_TRUE(Query(host_path, getMailLogDBRotationDropSet("main") + sql +
                                   getLogDBRebuildIndexSet(LOG_DB_MAIL))
                  .empty());
}

// Copies the log databases of one world into another (a fresh start from
// the same data without generating it again).
void CopyLogFiles(const World& from, const World& to, const std::vector<std::string>& dbs) {
  to.MakeDir(kLogDir);
  for (const std::string& db : dbs) {
    if (from.Exists(db)) {
      ASSERT_EQ(to.WriteFile(db, from.ReadFile(db)), 0) << db;
    }
  }
}

// Kills program (with args) after delay_ms; gives the scenario's output.
std::string KillAfter(const World& world, const std::string& program, const std::string& args,
                      int delay_ms) {
  char delay[32];
  snprintf(delay, sizeof(delay), "%d.%03d", delay_ms / 1000, delay_ms % 1000);
  RunResult r = world.RunScenario(program + " " + args + " & pid=$!; sleep " + delay +
                                  "; kill -9 $pid 2>/dev/null; wait $pid; echo status $?");
  return r.out;
}

// Milliseconds of one complete run.
int TimeRun(const World& world, const std::string& program, const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  RunResult r = world.Run(program, args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
}

// Kill points: kKillsPerTool kills that land on a running program, spread
// from the start of a run of about total_ms to near its end. A kill that
// comes after the program ended (a run faster than the timed one) does not
// count; the point is tried again earlier. kill_at(delay) kills one fresh
// run after delay ms, checks what it must, and says whether the kill landed.
// Fails unless every kill point landed.
template <typename KillAt>
int KillAtSpreadPoints(int total_ms, KillAt kill_at) {
  int landed = 0;
  double scale = 1.0;
  for (int tries = 0; landed < kKillsPerTool && tries < 3 * kKillsPerTool; ++tries) {
    double fraction = 0.02 + 0.9 * landed / (kKillsPerTool - 1);
    int delay = 5 + static_cast<int>(total_ms * fraction * scale);
    SCOPED_TRACE(::testing::Message() << "killed after " << delay << " ms of " << total_ms);
    if (kill_at(delay)) {
      ++landed;
    } else {
      scale *= 0.8;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GE(landed, kKillsPerTool) << "kills that hit a running program";
  return landed;
}

TEST(LogCrash, ImporterKilledAnywhereLosesAndDuplicatesNothing) {
  const std::string import = std::string(kBinDir) + "/orva_log_import";
  // The lines to load, and a main database that already holds rows.
  std::string lines;
  std::vector<std::string> new_rows;
  for (int i = 0; i < 60000; ++i) {
    MailRow row;
    row.message_id = "<n" + std::to_string(i) + "@example.com>";
    row.date = 1700000000 + i;
    row.subject = "it's line " + std::to_string(i);
    lines += "{\"MESSID\":\"" + row.message_id + "\",\"TIMESTAMP\":" + std::to_string(row.date) +
             ",\"SUBJECT\":\"it's line " + std::to_string(i) + "\"}\n";
    new_rows.push_back(RowText(row));
  }
  std::sort(new_rows.begin(), new_rows.end());

  World source;
  source.MakeDir(kLogDir);
  Fill(source.Path(kMainDB), 150000, 1600000000, 1, "old");
  auto prepare = [&](World& world) {
    world.WriteFile("/tmp/mail.log", lines);
    CopyLogFiles(source, world, {kMainDB});
  };
  World timing;
  prepare(timing);
  const std::vector<std::string> old_rows = ReadMailRowTexts(timing.Path(kMainDB));
  const std::vector<std::string> all_rows = Merge(old_rows, new_rows);
  int total_ms = TimeRun(timing, import, {"-t", "mail", "/tmp/mail.log"});
  ASSERT_EQ(ReadMailRowTexts(timing.Path(kMainDB)), all_rows);

  int killed = KillAtSpreadPoints(total_ms, [&](int delay) {
    World world;
    prepare(world);
    bool landed = KillAfter(world, import, "-t mail /tmp/mail.log", delay).find("status 137") !=
                  std::string::npos;
    ExpectIntact(world, kMainDB);
    // The main database is the old one or the whole new one, never between.
    std::vector<std::string> main_rows = ReadMailRowTexts(world.Path(kMainDB));
    EXPECT_TRUE(main_rows == old_rows || main_rows == all_rows) << main_rows.size() << " rows";
    // A complete run afterwards leaves every row exactly once.
    if (main_rows == old_rows) {
      EXPECT_EQ(world.Run(import, {"-t", "mail", "/tmp/mail.log"}).exit_status, 0);
      EXPECT_EQ(ReadMailRowTexts(world.Path(kMainDB)), all_rows);
    }
    return landed;
  });
  std::cout << "importer: full run " << total_ms << " ms, " << killed << " kills landed\n";
}

TEST(LogCrash, TrimmerKilledAnywhereLosesAndDuplicatesNothing) {
  const std::string trim = std::string(kBinDir) + "/orva_log_trim";
  time_t now = time(nullptr);
  const long long cut = now - now % 86400;  // TZ=UTC in the sandbox

  World source;
  source.MakeDir(kLogDir);
  Fill(source.Path(kMainDB), 200000, cut - 40 * 86400, 10, "main");
  // Half the current rows are older than the cut-off.
  Fill(source.Path(kCurrentDB), 40000, cut - 20000, 1, "cur");
  Fill(source.Path(kArchiveDB), 1000, cut - 50 * 86400, 1, "arc");
  auto prepare = [&](World& world) {
    ASSERT_EQ(SetConfKey(world, "archive_enable_schedule", "yes"), 0);
    CopyLogFiles(source, world, {kMainDB, kCurrentDB, kArchiveDB});
  };
  World timing;
  prepare(timing);
  const std::vector<std::string> all_rows =
      Merge(ReadMailRowTexts(timing.Path(kMainDB)), ReadMailRowTexts(timing.Path(kCurrentDB)));
  const std::vector<std::string> archive_before = ReadMailRowTexts(timing.Path(kArchiveDB));
  std::vector<std::string> moved;
  for (const std::string& row : ReadMailRowTexts(timing.Path(kCurrentDB))) {
    long long date = std::stoll(row.substr(std::string("integer:").size()));
    if (date < cut) moved.push_back(row);
  }
  const std::vector<std::string> archive_expected = Merge(archive_before, moved);
  int total_ms = TimeRun(timing, trim, {});
  ASSERT_EQ(Merge(ReadMailRowTexts(timing.Path(kMainDB)), ReadMailRowTexts(timing.Path(kCurrentDB))),
            all_rows);
  ASSERT_EQ(ReadMailRowTexts(timing.Path(kArchiveDB)), archive_expected);

  int killed = KillAtSpreadPoints(total_ms, [&](int delay) {
    World world;
    prepare(world);
    bool landed = KillAfter(world, trim, "", delay).find("status 137") != std::string::npos;
    ExpectIntact(world, kMainDB);
    ExpectIntact(world, kCurrentDB);
    ExpectIntact(world, kArchiveDB);
    std::vector<std::string> kept =
        Merge(ReadMailRowTexts(world.Path(kMainDB)), ReadMailRowTexts(world.Path(kCurrentDB)));
    EXPECT_TRUE(Missing(all_rows, kept).empty()) << Missing(all_rows, kept).size() << " rows lost";
    // The next complete run finishes the job: each row once, in its place.
    RunResult again = world.Run(trim);
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(Merge(ReadMailRowTexts(world.Path(kMainDB)), ReadMailRowTexts(world.Path(kCurrentDB))),
              all_rows);
    EXPECT_EQ(ReadMailRowTexts(world.Path(kArchiveDB)), archive_expected);
    EXPECT_EQ(Query(world.Path(kCurrentDB),
                    "SELECT count(*) FROM mail_log_table WHERE date < " + std::to_string(cut) + ";"),
              std::vector<std::string>{"0"});
    return landed;
  });
  std::cout << "trimmer: full run " << total_ms << " ms, " << killed << " kills landed\n";
}

}  // namespace
