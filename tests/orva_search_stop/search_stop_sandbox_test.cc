// orva_search_stop run for real in a sandbox world: audit searches are
// recording stand-ins that run until they are stopped, listed in the
// search-task database with their pids and start times.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/world.h"

namespace {

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

const std::string kStop = std::string(kBinDir) + "/orva_search_stop";
const std::string kSearch = std::string(kBinDir) + "/audit_search";
const char kDatabase[] = "/var/packages/Brevant-Server/target/var/audit/search_task.db";

// Shell helpers: start searches and other programs, list them in the
// database, and tell afterwards which are still running.
//   search VAR      starts a search, its pid in $VAR, once it runs the program
//   started PID     the start time of PID (field 22 of its stat line)
//   state PID       "running" or "gone" (a zombie is gone)
const char kHelpers[] = R"SH(
DB=/var/packages/Brevant-Server/target/var/audit/search_task.db
S=/var/packages/Brevant-Server/target/bin/audit_search
search() {
  $S & eval "$1=$!"
  while [ "$(readlink /proc/$!/exe)" != "$S" ]; do sleep 0.01; done
}
started() { awk '{print $22}' /proc/$1/stat; }
state() {
  s=$(awk '{print $3}' /proc/$1/stat 2>/dev/null)
  if [ -n "$s" ] && [ "$s" != Z ]; then echo running; else echo gone; fi
}
schema() {
  sqlite3 $DB "CREATE TABLE search_task(id INTEGER PRIMARY KEY, pid INTEGER NOT NULL DEFAULT 0,
    start_time INTEGER NOT NULL DEFAULT 0, state TEXT NOT NULL DEFAULT 'running');"
}
)SH";

class SearchStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.MakeDir("/var/packages/Brevant-Server/target/var/audit"), 0);
    ASSERT_EQ(world_.InstallStandin(kSearch), 0);
    world_.SetStandinControl("audit_search", "sleep", "120");
  }
  RunResult Scenario(const std::string& script) { return world_.RunScenario(kHelpers + script); }
  World world_;
};

TEST_F(SearchStop, StopsEveryRunningSearchAndNothingElse) {
  // 1 and 2 run; 3 names a pid that another program has; 4 names a search
  // that started later than its recorded time; 5 is done, its pid now
  // another search's; 6 never started a process.
  RunResult result = Scenario(R"SH(
search a; search b; sleep 120 & c=$!; search d; search e
schema
sqlite3 $DB "INSERT INTO search_task VALUES (1, $a, $(started $a), 'running'), (2, $b, $(started $b), 'running'),
  (3, $c, $(started $c), 'running'), (4, $d, $(( $(started $d) - 1 )), 'running'), (5, $e, $(started $e), 'done'),
  (6, 0, 0, 'running');"
/var/packages/Brevant-Server/target/bin/orva_search_stop ignored; echo "status=$?"
echo "a=$(state $a) b=$(state $b) c=$(state $c) d=$(state $d) e=$(state $e)"
sqlite3 $DB "SELECT id || ' ' || state FROM search_task ORDER BY id;"
)SH");
  EXPECT_EQ(result.out,
            "status=0\n"
            "a=gone b=gone c=running d=running e=running\n"
            "1 stopped\n2 stopped\n3 stopped\n4 stopped\n5 done\n6 stopped\n")
      << result.err;
  EXPECT_THAT(ErrorTexts(result), IsEmpty());
}

TEST_F(SearchStop, OneFailingTaskDoesNotKeepTheOthersRunning) {
  // The database refuses to mark task 2 stopped.
  RunResult result = Scenario(R"SH(
search a; search b; search c
schema
sqlite3 $DB "INSERT INTO search_task VALUES (1, $a, $(started $a), 'running'), (2, $b, $(started $b), 'running'),
  (3, $c, $(started $c), 'running');
  CREATE TRIGGER keep_two BEFORE UPDATE ON search_task WHEN NEW.id = 2 BEGIN SELECT RAISE(ABORT, 'kept'); END;"
/var/packages/Brevant-Server/target/bin/orva_search_stop; echo "status=$?"
echo "a=$(state $a) c=$(state $c)"
sqlite3 $DB "SELECT id || ' ' || state FROM search_task ORDER BY id;"
)SH");
  EXPECT_EQ(result.out, "status=1\na=gone c=gone\n1 stopped\n2 running\n3 stopped\n") << result.err;
  EXPECT_THAT(ErrorTexts(result, "orva_search_stop"),
              ElementsAre(MatchesRegex(R"(\[[0-9]+,0\] orva_search_stop:  failed to stop search task: 2)")));
}

TEST_F(SearchStop, DatabaseStates) {
  struct Case {
    const char* name;
    const char* setup;  // shell, before the run
    int status;
    std::vector<std::string> errors;
  } cases[] = {
      {"no database", "true", 1, {}},
      {"no tasks", "schema", 0, {}},
      {"not a database", "echo 'not sqlite' > $DB", 1, {"stop all failed"}},
      {"unreadable table", "sqlite3 $DB 'CREATE TABLE search_task(id TEXT);'", 1, {"stop all failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.MakeDir("/var/packages/Brevant-Server/target/var/audit");
    RunResult result = world.RunScenario(std::string(kHelpers) + c.setup +
                                         " && /var/packages/Brevant-Server/target/bin/orva_search_stop");
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, "");
    std::vector<std::string> errors;
    for (const std::string& text : ErrorTexts(result, "orva_search_stop")) {
      errors.push_back(text.substr(text.find("orva_search_stop:  ") + 19));
    }
    EXPECT_EQ(errors, c.errors);
  }
}

}  // namespace
