// Black-box tests of orva_antivirus: the real controller in a sandbox world
// with Debian's sigtool (reading a fake database header) and recording
// stand-ins for clamd, freshclam and the unofficial-signatures script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The shell prelude in kHelpers repeats this path and the controller pid path as A and CTL, so a
// change to either constant must be made there as well.
constexpr char kController[] = "/var/packages/Brevant-Server/target/bin/orva_antivirus";
constexpr char kControllerPid[] = "/var/run/brevant_server/orva_antivirus.pid";
// The controller must hold this file while freshclam runs and remove it afterwards; tests check it
// is gone after every update, whether the download succeeded or failed.
constexpr char kDownloadPid[] = "/var/run/brevant_server/orva_freshclam.pid";
// Ends in a slash because database file names are appended to it by plain string concatenation.
constexpr char kDb[] = "/var/packages/Brevant-Server/target/share/clamav/";
// The JSON cache that update and reload write; tests compare its fields, and several prove the
// cache was left alone by seeding it with text first.
constexpr char kCache[] = "/var/packages/Brevant-Server/target/var/cache/clamav/antivirus_info.cache";
constexpr char kUnofficial[] = "/var/packages/Brevant-Server/target/bin/clamav-unofficial-sigs.sh";
// Syslog priorities that Lines and SyslogMessages filter on: the controller's error lines arrive
// at kMailErr, and the "already starting" note at kMailInfo.
constexpr int kMailErr = 19;
constexpr int kMailInfo = 22;

// Sun Mar  9 08:19:36 2025 UTC: sigtool prints the day padded with a space.
constexpr char kBuildTime[] = "1741508376";

// Shell prelude put in front of every Scenario script. alive counts a zombie as dead, because a
// killed background child of the script stays in /proc until reaped. controllers finds running
// controllers by their /proc comm name. wait_until polls up to 200 times at 0.05 s, about 10 s,
// then prints "timeout:" and returns 1. set -e comes last, so it applies only to the scenario
// appended after it; an unguarded failing command then makes the script exit nonzero, which the
// exit_status checks catch.
constexpr char kHelpers[] = R"SH(
A=/var/packages/Brevant-Server/target/bin/orva_antivirus
CTL=/var/run/brevant_server/orva_antivirus.pid
CLAMD_PID=/var/run/brevant_server/clamd.pid
alive() { [ -d /proc/$1 ] && ! grep -q '^State:.*Z' /proc/$1/status 2>/dev/null; }
controllers() { for p in /proc/[0-9]*; do [ "$(cat $p/comm 2>/dev/null)" = orva_antivirus ] && echo ${p#/proc/}; done; true; }
wait_until() { for i in $(seq 200); do eval "$1" && return 0; sleep 0.05; done; echo "timeout: $1"; return 1; }
wait_no_controller() { wait_until '[ -z "$(controllers)" ]'; }
# named NAME PROGRAM: a copy of PROGRAM at /tmp/named/NAME, which runs under
# that command name (the controller signals only the programs it expects).
named() { mkdir -p /tmp/named; cp "$(command -v $2)" /tmp/named/$1; chmod 755 /tmp/named /tmp/named/$1; }
set -e
)SH";

// A database file: a 512-byte header naming its signature count.
std::string Database(int signatures, const std::string& build_time = kBuildTime) {
  // Colon-separated header fields. The third, 27000, comes back as virus_data_version. The fourth
  // is the signature count that update adds into total_virus_pattern. The last is the build time,
  // which becomes release_time.
  std::string header = "ClamAV-VDB:09 Mar 2025 08-19 +0000:27000:" + std::to_string(signatures) +
                       ":90:0123456789abcdef:sig:builder:" + build_time;
  // Pads with spaces to exactly 512 bytes. A field list longer than 512 would be cut here, and the
  // build time at its end would be lost.
  header.resize(512, ' ');
  return header;
}

class AntiVirusTest : public ::testing::Test {
 protected:
  AntiVirusTest() {
    w_.MakeDir("/run/brevant_server");
    w_.MakeDir(kDb);
    w_.MakeDir("/var/packages/Brevant-Server/target/var/cache/clamav");
    w_.InstallStandin(std::string(kSbinDir) + "/clamd");
    w_.InstallStandin(std::string(kBinDir) + "/freshclam");
    w_.InstallStandin(kUnofficial);
    // The real sigtool prints the version line, so the "1.4.6" engine_version expected below is
    // whatever this host sigtool reports.
    w_.LinkHostProgram(std::string(kBinDir) + "/sigtool", "/usr/bin/sigtool");
    // The database sigtool reads for its version line.
    w_.WriteFile("/var/lib/clamav/daily.cld", Database(2000));
  }

  // The three base databases hold 100 + 20 + 3 = 123 signatures. BaseDatabasesDecideReadiness
  // shows that main, daily and bytecode must all be present for the controller to count the
  // databases as ready.
  void InstallDatabases() {
    w_.WriteFile(std::string(kDb) + "main.cvd", Database(100));
    w_.WriteFile(std::string(kDb) + "daily.cld", Database(20));
    w_.WriteFile(std::string(kDb) + "bytecode.cvd", Database(3));
  }

  // Controller runs the program directly. Scenario runs a shell script with kHelpers in front, for
  // cases that need background processes and waiting.
  RunResult Controller(const std::vector<std::string>& args) { return w_.Run(kController, args); }
  RunResult Scenario(const std::string& script) { return w_.RunScenario(kHelpers + script); }

  // The controller's own error lines, without "orva_antivirus:<line> ".
  static std::vector<std::string> Lines(const RunResult& r, int priority) {
    std::vector<std::string> lines;
    for (const auto& line : r.syslog) {
      // Keeps only lines at the given priority that begin with the 15 characters
      // "orva_antivirus:". Lines logged under another source name, such as the mail-service
      // library's, are dropped.
      if (line.priority != priority || line.message.compare(0, 15, "orva_antivirus:") != 0) continue;
      // Cuts through the first space, so "orva_antivirus:123 fork fail" gives "fork fail". A
      // message with no space gives npos + 1 = 0, and the whole message is kept.
      lines.push_back(line.message.substr(line.message.find(' ') + 1));
    }
    return lines;
  }

  // True when the record antivirus/status/N exists at all; its value is ignored. Tests seed a
  // record and then expect the controller to clear it, or expect it to appear after a failure.
  bool StatusSet(int value) {
    std::string text;
    return GetStoreRecord(w_, "antivirus/status/" + std::to_string(value), &text);
  }

  World w_;
};

TEST_F(AntiVirusTest, BadCommandLinesPrintTheUsage) {
  const std::vector<std::vector<std::string>> cases = {{}, {"start", "stop"}, {"START"}, {"restart"}, {""}};
  for (const auto& args : cases) {
    RunResult r = Controller(args);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "usage: {start|stop|update}\n");
  }
  EXPECT_TRUE(w_.StandinCalls().empty());
}

// With no pid files, stop has nothing to signal: it exits 0, prints nothing and logs nothing.
TEST_F(AntiVirusTest, StopWithoutPidFilesSendsNothing) {
  RunResult r = Controller({"stop"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.syslog.empty());
}

// Both processes are copies of sleep running under the names the controller expects, so its name
// check passes and stop must end both.
TEST_F(AntiVirusTest, StopSignalsTheSupervisorAndClamd) {
  RunResult r = Scenario(R"SH(
named orva_antivirus sleep; named clamd sleep
/tmp/named/orva_antivirus 30 & echo $! > $CTL; s=$!
/tmp/named/clamd 30 & echo $! > $CLAMD_PID; c=$!
$A stop; echo "status $?"
wait_until "! alive $s && ! alive $c" && echo "both_stopped"
)SH");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("status 0\nboth_stopped"));
}

// The pid files' folder is the service account's, so a pid there may name
// any process: one that is not the expected program, or that program run by
// another user, gets no signal from stop or reload; each is logged and left
// alone, and the command still ends as it would.
TEST_F(AntiVirusTest, StopAndReloadLeaveAForeignPidAlone) {
  // An existing cache makes reload skip the database check, so freshclam is never started here.
  w_.WriteFile(kCache, "{}\n");
  struct Case {
    const char* name;
    const char* start;  // the process the pid files name, in $CTL and $CLAMD_PID
  };
  // The first case fails the program-name check; the second passes the name but fails the owner
  // check, running as uid 1025.
  const Case cases[] = {
      {"another program", "sleep 30 &"},
      {"clamd of another user", "named clamd sleep; setpriv --reuid=1025 --regid=1025 --clear-groups /tmp/named/clamd 30 &"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same pid goes into both files. stop checks both files and reload checks only clamd's,
    // which gives the three refusals expected below: two from stop and one from reload.
    RunResult r = Scenario(std::string(c.start) + R"SH(
p=$!; echo $p > $CTL; echo $p > $CLAMD_PID
$A stop; echo "stop $?"
$A reload; echo "reload $?"
alive $p && echo "left_alone"
)SH");
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("stop 0\nreload 0\nleft_alone\n"));
    // The reload's line comes from the mail-service library, under its own
    // source name.
    std::vector<std::string> refused;
    for (const std::string& m : r.SyslogMessages(kMailErr)) {
      // Drops everything up to the first space, which is the source prefix, since reload's line
      // comes from the library under its own source name.
      if (m.find("left alone") != std::string::npos) refused.push_back(m.substr(m.find(' ') + 1));
    }
    EXPECT_THAT(refused,
                ElementsAre("pid in /var/run/brevant_server/orva_antivirus.pid is not a running orva_antivirus, left alone",
                            "pid in /var/run/brevant_server/clamd.pid is not a running clamd, left alone",
                            "pid in /var/run/brevant_server/clamd.pid is not a running clamd, left alone"));
  }
}

// 125 = 123 from the three base databases + the two signature lines of junk.ndb. Both timestamps
// equal the build time because no stored update time exists. freshclam runs once, with no
// arguments, as root.
TEST_F(AntiVirusTest, UpdateWritesTheCacheFromTheVersionLine) {
  InstallDatabases();
  w_.WriteFile(std::string(kDb) + "junk.ndb", "A:0:*:41\nB:0:*:42\n");
  // Seeded so the test can see update clear it.
  SetStoreRecord(w_, "antivirus/status/3", "1");
  RunResult r = Controller({"update"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(w_.ReadFile(kCache),
            "{\n"
            "\t\"engine_version\" : \"1.4.6\",\n"
            "\t\"last_updated_time\" : \"2025/03/09 08:19:36\",\n"
            "\t\"release_time\" : \"2025/03/09 08:19:36\",\n"
            "\t\"total_virus_pattern\" : 125,\n"
            "\t\"virus_data_version\" : \"27000\"\n"
            "}\n");
  auto freshclam = w_.StandinCalls("freshclam");
  ASSERT_EQ(freshclam.size(), 1u);
  EXPECT_TRUE(freshclam[0].args.empty());
  EXPECT_EQ(freshclam[0].euid, 0u);
  EXPECT_TRUE(w_.StandinCalls("clamav-unofficial-sigs.sh").empty());  // extra signatures off
  EXPECT_FALSE(w_.Exists(kDownloadPid));
  EXPECT_FALSE(StatusSet(3));
  // The stored last-update time is not set: the read is logged as failed.
  EXPECT_THAT(Lines(r, kMailErr), ElementsAre("mailConfGet error "));
}

TEST_F(AntiVirusTest, LastUpdatedTimeIsTheLaterOfStoredAndRelease) {
  InstallDatabases();
  struct Case {
    const char* stored;
    const char* expected;
  };
  for (const Case& c : {Case{"2025/04/01 00:00:00", "2025/04/01 00:00:00"},
                        Case{"2025/03/09 08:19:35", "2025/03/09 08:19:36"}}) {
    SetConfKey(w_, "anti_virus_last_update_time", c.stored);
    RunResult r = Controller({"update"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_THAT(w_.ReadFile(kCache), HasSubstr(std::string("\"last_updated_time\" : \"") + c.expected + "\""));
    EXPECT_THAT(w_.ReadFile(kCache), HasSubstr("\"release_time\" : \"2025/03/09 08:19:36\""));
    EXPECT_TRUE(Lines(r, kMailErr).empty());
  }
  SetConfKey(w_, "anti_virus_last_update_time", "");
  Controller({"update"});
  EXPECT_THAT(w_.ReadFile(kCache), HasSubstr("\"last_updated_time\" : \"2025/03/09 08:19:36\""));
}

TEST_F(AntiVirusTest, SigtoolWithoutDatabaseGivesOnlyTheEngineVersion) {
  // No databases are installed in kDb either, so every field but the engine version ends up empty
  // or 0.
  w_.WriteFile("/var/lib/clamav/daily.cld", "");  // no header: "ClamAV 1.4.6"
  RunResult r = Controller({"update"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(w_.ReadFile(kCache),
            "{\n\t\"engine_version\" : \"1.4.6\",\n\t\"last_updated_time\" : \"\",\n\t\"release_time\" : \"\",\n"
            "\t\"total_virus_pattern\" : 0,\n\t\"virus_data_version\" : \"\"\n}\n");
}

// sigtool cannot run, so the four error lines below follow one another. The cache keeps its old
// text, and update still exits 0.
TEST_F(AntiVirusTest, MissingSigtoolLeavesTheCacheAlone) {
  w_.WriteFile(kCache, "old");
  w_.LinkHostProgram(std::string(kBinDir) + "/sigtool", "/bin/false");
  std::remove(w_.Path(std::string(kBinDir) + "/sigtool").c_str());
  RunResult r = Controller({"update"});
  EXPECT_EQ(r.exit_status, 0);  // a cache that cannot be made never fails the update
  EXPECT_EQ(w_.ReadFile(kCache), "old");
  EXPECT_THAT(Lines(r, kMailErr),
              ElementsAre("Execute /var/packages/Brevant-Server/target/bin/sigtool --version error",
                          "parseVersionInfo error", "antivirus info parsing error",
                          "generate antivirus info cache error"));
}

// The marker appears only if the controller created the download pid file before starting
// freshclam; the later check shows the file is removed afterwards. Exit codes 1 and 2 count as
// success and still produce a cache. Only 52 fails: exit 255, no cache, status 5 set.
TEST_F(AntiVirusTest, OnlyFreshclamStatus52FailsTheDownload) {
  // The download marker exists while freshclam runs.
  w_.SetStandinControl("freshclam", "sh", "[ -f /var/run/brevant_server/orva_freshclam.pid ] && touch /tmp/marker\nexit $(cat /tmp/code)\n");
  for (int code : {1, 2, 52}) {
    SCOPED_TRACE(code);
    // Removes the previous iteration's cache and marker, so each exit code is judged on its own.
    std::remove(w_.Path(kCache).c_str());
    std::remove(w_.Path("/tmp/marker").c_str());
    w_.WriteFile("/tmp/code", std::to_string(code));
    RunResult r = Controller({"update"});
    EXPECT_TRUE(w_.Exists("/tmp/marker"));
    EXPECT_FALSE(w_.Exists(kDownloadPid));
    if (code == 52) {
      EXPECT_EQ(r.exit_status, 255);
      EXPECT_FALSE(w_.Exists(kCache));
      EXPECT_THAT(Lines(r, kMailErr), ElementsAre("Failed to download clamav database", "Failed to download database"));
      EXPECT_TRUE(StatusSet(5));
    } else {
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_TRUE(w_.Exists(kCache));
      EXPECT_FALSE(StatusSet(5));
    }
  }
}

// freshclam cannot be started, so the controller logs "fork fail" and the update fails with 255,
// leaving no cache and no download pid file.
TEST_F(AntiVirusTest, FreshclamThatCannotStartFailsTheDownload) {
  InstallDatabases();
  std::remove(w_.Path(std::string(kBinDir) + "/freshclam").c_str());
  RunResult r = Controller({"update"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_FALSE(w_.Exists(kCache));
  EXPECT_FALSE(w_.Exists(kDownloadPid));
  EXPECT_THAT(Lines(r, kMailErr), ElementsAre("fork fail", "Failed to download database"));
}

// With extra signatures on, the script runs once after freshclam, with no arguments. When the
// script is missing, the whole update fails with 255 and the message below, spelled as the
// controller logs it.
TEST_F(AntiVirusTest, ExtraSignaturesRunTheScriptAfterFreshclam) {
  InstallDatabases();
  SetConfKey(w_, "anti_virus_enable_extra_signature", "yes");
  RunResult r = Controller({"update"});
  EXPECT_EQ(r.exit_status, 0);
  auto calls = w_.StandinCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "freshclam");
  EXPECT_EQ(calls[1].name, "clamav-unofficial-sigs.sh");
  EXPECT_TRUE(calls[1].args.empty());

  std::remove(w_.Path(kUnofficial).c_str());  // the script cannot run
  r = Controller({"update"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_THAT(Lines(r, kMailErr), Contains("Failed to download unoffical clamav sigs"));
}

TEST_F(AntiVirusTest, WithoutTheEngineNothingStartsOrDownloads) {
  std::remove(w_.Path(std::string(kSbinDir) + "/clamd").c_str());
  RunResult start = Controller({"start"});
  EXPECT_EQ(start.exit_status, 255);
  EXPECT_THAT(Lines(start, kMailErr), ElementsAre("not support anti-virus"));
  RunResult update = Controller({"update"});
  EXPECT_EQ(update.exit_status, 255);
  EXPECT_THAT(Lines(update, kMailErr), ElementsAre("not support anti-virus", "Failed to download database"));
  EXPECT_TRUE(w_.StandinCalls().empty());
  EXPECT_FALSE(w_.Exists(kControllerPid));
}

// The cache makes reload skip the readiness check and freshclam. The switches are still applied:
// junk.ndb moves under clamav-disabled/extra, and safebrowsing.cvd leaves kDb. The rewritten cache
// counts 0, since no base databases are present. When both are switched back on, the count becomes
// 7 from safebrowsing.cvd + 1 junk.ndb line = 8.
TEST_F(AntiVirusTest, ReloadWithACacheSkipsTheDatabasesButAppliesTheSwitches) {
  w_.WriteFile(kCache, "{}\n");
  w_.WriteFile(std::string(kDb) + "junk.ndb", "A:0:*:41\n");  // extra signatures, switched off
  w_.WriteFile(std::string(kDb) + "safebrowsing.cvd", Database(7));  // safe browsing, switched off
  // The fake clamd is sh under the name clamd, turning SIGUSR2 into a marker file. The 0.2 s sleep
  // gives sh time to install its trap before reload signals it; a signal arriving earlier would
  // kill the process instead.
  RunResult r = Scenario(R"SH(
named clamd sh
/tmp/named/clamd -c 'trap "touch /tmp/reloaded; exit 0" USR2; while :; do sleep 0.05; done' &
echo $! > $CLAMD_PID
sleep 0.2
$A reload; echo "status $?"
wait_until '[ -f /tmp/reloaded ]' && echo "reloaded"
)SH");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("status 0\nreloaded"));
  EXPECT_TRUE(w_.StandinCalls("freshclam").empty());  // ready without the base databases
  EXPECT_FALSE(w_.Exists(std::string(kDb) + "junk.ndb"));
  EXPECT_FALSE(w_.Exists(std::string(kDb) + "safebrowsing.cvd"));
  EXPECT_TRUE(w_.Exists("/var/packages/Brevant-Server/target/share/clamav-disabled/extra/junk.ndb"));
  EXPECT_THAT(w_.ReadFile(kCache), HasSubstr("\"total_virus_pattern\" : 0"));

  // Switched on again: both are put back for clamd.
  SetConfKey(w_, "anti_virus_enable_extra_signature", "yes");
  SetConfKey(w_, "anti_virus_enable_google_safebrowsing", "yes");
  r = Controller({"reload"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(w_.Exists(std::string(kDb) + "junk.ndb"));
  EXPECT_TRUE(w_.Exists(std::string(kDb) + "safebrowsing.cvd"));
  EXPECT_THAT(w_.ReadFile(kCache), HasSubstr("\"total_virus_pattern\" : 8"));
}

// A mix of .cld and .cvd files is accepted, but main, daily and bytecode must all be present. When
// not ready, reload downloads. In every case the cache exists afterwards.
TEST_F(AntiVirusTest, BaseDatabasesDecideReadiness) {
  struct Case {
    std::vector<std::string> files;
    bool ready;
  };
  const Case cases[] = {
      {{"main.cld", "daily.cvd"}, false},  // no bytecode
      {{"main.cld", "daily.cvd", "bytecode.cld"}, true},
      {{"main.cvd", "bytecode.cvd"}, false},
  };
  for (const Case& c : cases) {
    // A separate World for each case, without the fixture's files, so databases from one case
    // never carry over into the next.
    World w;
    w.MakeDir("/run/brevant_server");
    w.MakeDir("/var/packages/Brevant-Server/target/var/cache/clamav");
    w.InstallStandin(std::string(kSbinDir) + "/clamd");
    w.InstallStandin(std::string(kBinDir) + "/freshclam");
    w.LinkHostProgram(std::string(kBinDir) + "/sigtool", "/usr/bin/sigtool");
    for (const std::string& f : c.files) w.WriteFile(std::string(kDb) + f, Database(1));
    RunResult r = w.Run(kController, {"reload"});
    EXPECT_EQ(r.exit_status, 0);
    // Not ready: reload downloads. Ready: the check itself wrote the cache.
    EXPECT_EQ(w.StandinCalls("freshclam").size(), c.ready ? 0u : 1u) << c.files.size();
    EXPECT_TRUE(w.Exists(kCache));
  }
}

// The second start only logs that the controller is already running and starts no second clamd.
// stop ends both processes and removes the controller pid file. The cache counts 123, since no
// extra signature file is present.
TEST_F(AntiVirusTest, StartSupervisesClamdUntilStopped) {
  InstallDatabases();
  // clamd writes its own pid file and runs on as a program named clamd.
  w_.SetStandinControl("clamd", "sh",
                       "mkdir -p /tmp/named; cp /usr/bin/sleep /tmp/named/clamd\n"
                       "echo $$ > /var/run/brevant_server/clamd.pid\nexec /tmp/named/clamd 30\n");
  RunResult r = Scenario(R"SH(
$A start; echo "start $?"
wait_until '[ -s $CTL ] && [ -s $CLAMD_PID ]'
s=$(cat $CTL); c=$(cat $CLAMD_PID)
[ "$(cat /proc/$c/comm)" = clamd ] && echo "clamd_running"
$A start; echo "again $?"
$A stop; echo "stop $?"
wait_until "! alive $s && ! alive $c" && echo "all_stopped"
[ -e $CTL ] || echo "pidfile_removed"
)SH");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("start 0\nclamd_running\nagain 0\nstop 0\nall_stopped\npidfile_removed\n"));
  auto clamd = w_.StandinCalls("clamd");
  ASSERT_EQ(clamd.size(), 1u);  // the second start touched nothing
  EXPECT_TRUE(clamd[0].args.empty());
  EXPECT_TRUE(w_.StandinCalls("freshclam").empty());  // the databases were ready
  EXPECT_THAT(Lines(r, kMailInfo), ElementsAre("anti-virus is already starting"));
  EXPECT_THAT(w_.ReadFile(kCache), HasSubstr("\"total_virus_pattern\" : 123"));
}

TEST_F(AntiVirusTest, StartEndsWithClamdAndClearsRunning) {
  InstallDatabases();
  SetStoreRecord(w_, "antivirus/status/2", "1");
  w_.SetStandinControl("clamd", "exit", "0");  // clamd ends at once
  RunResult r = Scenario(R"SH(
$A start
wait_until '[ -n "$(controllers)" ] || [ -f /run/orva-standins/records ]'
wait_no_controller && echo "supervisor_ended"
[ -e $CTL ] || echo "pidfile_removed"
)SH");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("supervisor_ended\npidfile_removed"));
  EXPECT_EQ(w_.StandinCalls("clamd").size(), 1u);
  EXPECT_FALSE(StatusSet(2));
}

// The file has no interpreter line, so exec fails with ENOEXEC. The stored update time keeps the
// read-failure line seen in UpdateWritesTheCacheFromTheVersionLine out of the log, which leaves
// "fork process fail" as the only error line.
TEST_F(AntiVirusTest, ClamdThatCannotStartEndsTheSupervisor) {
  InstallDatabases();
  SetStoreRecord(w_, "antivirus/status/2", "1");
  SetConfKey(w_, "anti_virus_last_update_time", "2025/03/01 00:00:00");
  // Executable, but no program the system can run.
  w_.WriteFile(std::string(kSbinDir) + "/clamd", "not a program\n", 0755);
  RunResult r = Scenario(R"SH(
$A start; echo "start $?"
wait_until '[ -n "$(controllers)" ] || [ -s /var/packages/Brevant-Server/target/var/cache/clamav/antivirus_info.cache ]'
wait_no_controller && echo "supervisor_ended"
[ -e $CTL ] || echo "pidfile_removed"
)SH");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("start 0\nsupervisor_ended\npidfile_removed"));
  EXPECT_THAT(Lines(r, kMailErr), ElementsAre("fork process fail"));
  // The platform's own line names the cause.
  bool cause_logged = false;
  // Searches every syslog line, whatever its priority or source, since the line comes from outside
  // the controller.
  for (const auto& line : r.syslog) {
    if (line.message.find("clamd: exec failed, Exec format error") != std::string::npos) cause_logged = true;
  }
  EXPECT_TRUE(cause_logged);
  EXPECT_FALSE(StatusSet(2));
}

// The first download fails, so clamd is never started and statuses 4 and 5 are set. start itself
// still returns 0: the failure shows only in the log, the statuses and the supervisor that ends.
TEST_F(AntiVirusTest, StartAbortsWhenTheFirstDownloadFails) {
  w_.SetStandinControl("freshclam", "exit", "52");
  RunResult r = Scenario(R"SH(
$A start; echo "start $?"
wait_until '[ -s /run/orva-standins/records ]'
wait_no_controller && echo "supervisor_ended"
[ -e $CTL ] || echo "pidfile_removed"
)SH");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("start 0\nsupervisor_ended\npidfile_removed"));
  EXPECT_TRUE(w_.StandinCalls("clamd").empty());
  EXPECT_TRUE(StatusSet(4));
  EXPECT_TRUE(StatusSet(5));
  EXPECT_THAT(Lines(r, kMailErr), ElementsAre("Failed to download clamav database",
                                              "Failed to download database before starting clamav, abort"));
}

}  // namespace
