// Tests of the sandbox harness itself, with real programs run in real
// sandboxes: the host's shell and tools, and the recording stand-in.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// Splits on '\n' with getline. A trailing newline adds no empty last element, and empty text gives
// no lines.
Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Matches whole lines only; a line that merely contains wanted does not count.
bool Contains(const Lines& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

// Host processes whose command line is exactly argv (NUL-separated).
int HostProcessesWithCommandLine(const std::vector<std::string>& argv) {
  // Builds the expected /proc/<pid>/cmdline content: each argument followed by one NUL byte, so
  // {"sleep", "600.42"} becomes sleep, NUL, 600.42, NUL.
  std::string wanted;
  for (const std::string& arg : argv) wanted += arg + '\0';
  int found = 0;
  // Visits every /proc entry, not only the numeric ones. An entry without a readable cmdline reads
  // as empty and cannot match a non-empty argv.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    if (content.str() == wanted) ++found;
  }
  return found;
}

class SandboxTest : public ::testing::Test {
 protected:
  // Each test is skipped, not failed, when the effective uid is not 0.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the sandbox runs as root";
  }
  // Each test gets a new world, created by the World constructor and removed by its destructor, so
  // tests share no files, accounts or log lines.
  World world_;
};

TEST_F(SandboxTest, ReportsExitStatusOutputAndSignal) {
  RunOptions options;
  options.stdin_text = "from the test\n";
  // The shell copies stdin with cat, writes to stderr and exits 3. One run thus checks that input,
  // both outputs and the exit status each come back separately.
  RunResult result = world_.Run("/bin/sh", {"-c", "cat; echo to-err >&2; exit 3"}, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.out, "from the test\n");
  EXPECT_EQ(result.err, "to-err\n");

  // The shell signals itself. Death by signal is reported as the signal number with exit status
  // -1, not as a shell-style 128 plus the signal.
  result = world_.RunScenario("kill -TERM $$");
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.exit_status, -1);

  // A program that cannot be started gives 127, with the reason on stderr.
  result = world_.Run("/var/no/such/program");
  EXPECT_EQ(result.exit_status, 127);
  EXPECT_NE(result.err.find("cannot run /var/no/such/program"), std::string::npos) << result.err;
}

TEST_F(SandboxTest, GivesAClearedEnvironmentPlusTheTestsVariables) {
  RunOptions options;
  options.env = {{"ORVA_DEBUG", "1"}};
  // With no arguments, env prints the environment it received, one VAR=value per line.
  RunResult result = world_.Run("/usr/bin/env", {}, options);
  Lines lines = SplitLines(result.out);
  // A sanitizer build adds its options.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("ASAN_OPTIONS=", 0) == 0; }),
              lines.end());
  // Sorted so that the comparison does not depend on the order env prints in.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, Lines({"ORVA_DEBUG=1", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PWD=/", "TZ=UTC"}));
}

TEST_F(SandboxTest, CapturesEverySyslogLineWithItsPriorityInOrder) {
  // Far more lines than the socket queues (10 datagrams here), so the
  // program only finishes if the harness reads while it runs.
  RunResult result = world_.RunScenario(
      "logger -p auth.err -t probe 'first: text'; "
      "seq 1 300 | logger -p mail.info -t chatty; "
      "logger -p auth.crit -t probe last");
  // ASSERT, not EXPECT: the indexing below would go out of range if the run or the count were
  // wrong.
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // 1 first line + 300 lines from seq, each sent by logger as its own datagram, + 1 last line =
  // 302.
  ASSERT_EQ(result.syslog.size(), 302u);
  // auth.err: facility auth (4) times 8 plus level err (3) gives 35.
  EXPECT_EQ(result.syslog[0].priority, 35);
  EXPECT_EQ(result.syslog[0].ident, "probe");
  EXPECT_EQ(result.syslog[0].message, "first: text");
  // mail.info: facility mail (2) times 8 plus level info (6) gives 22.
  EXPECT_EQ(result.syslog[1].priority, 22);
  EXPECT_EQ(result.syslog[1].message, "1");
  EXPECT_EQ(result.syslog[300].message, "300");
  // auth.crit is 4 times 8 plus 2, which is 34, and only the last line has that priority.
  EXPECT_EQ(result.SyslogMessages(34), Lines({"last"}));

  // A later run sees only its own lines.
  result = world_.RunScenario("logger -t probe again");
  EXPECT_EQ(result.SyslogMessages(), Lines({"again"}));
}

TEST_F(SandboxTest, ShowsTheWorldsAccountsThroughTheUserDatabase) {
  // The group is added before its members exist, because membership is only names in the group
  // line. The backslash name checks that such names are written unchanged.
  ASSERT_EQ(world_.AddGroup("users-of-test", 2000, {"alice", "CORP\\carol"}), 0);
  ASSERT_EQ(world_.AddUser("alice", 1025, 100, "Alice Liddell,,,"), 0);
  ASSERT_EQ(world_.AddUser("bob@example.com", 1026, 100), 0);
  ASSERT_EQ(world_.AddUser("CORP\\carol", 1027, 2000), 0);
  // Fails because Taken matches on the name, even though the uid is new. The failure is recorded
  // as non-fatal, so the test continues.
  EXPECT_NONFATAL_FAILURE(world_.AddUser("alice", 1030, 100), "already in the world");

  // The "--" separates the two outputs, so the uid loop below can stop before reaching the group
  // lines.
  RunResult result = world_.RunScenario("getent passwd; echo --; getent group Brevant-Server users-of-test");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  Lines lines = SplitLines(result.out);
  // The service account that every world gets on creation, with an empty gecos field and the fixed
  // home and shell that AddUser writes.
  EXPECT_TRUE(Contains(lines, "Brevant-Server:x:1024:1024::/nonexistent:/usr/sbin/nologin"));
  EXPECT_TRUE(Contains(lines, "alice:x:1025:100:Alice Liddell,,,:/nonexistent:/usr/sbin/nologin"));
  EXPECT_TRUE(Contains(lines, "bob@example.com:x:1026:100::/nonexistent:/usr/sbin/nologin"));
  EXPECT_TRUE(Contains(lines, "CORP\\carol:x:1027:2000::/nonexistent:/usr/sbin/nologin"));
  EXPECT_TRUE(Contains(lines, "Brevant-Server:x:1024:"));
  EXPECT_TRUE(Contains(lines, "users-of-test:x:2000:alice,CORP\\carol"));
  // Only the host's system accounts come along.
  for (const std::string& line : lines) {
    if (line == "--") break;
    // Takes the text after the first ":x:". stoul stops at the next colon, so
    // "name:x:1025:100:..." gives 1025.
    const std::string uid = line.substr(line.find(":x:") + 3);
    const unsigned long id = std::stoul(uid);
    // Only host accounts below 1000 may appear, plus the ids 1024 to 1027 added by the world and
    // by this test.
    EXPECT_TRUE(id < 1000 || (id >= 1024 && id <= 1027)) << line;
  }
  // Root comes from the host's own passwd file, copied in because its id is below 1000.
  EXPECT_TRUE(Contains(lines, "root:x:0:0:root:/root:/bin/bash"));

  RunOptions as_alice;
  // Only the uid is set. The expected gid 100 shows that the run takes the gid from that account's
  // passwd line.
  as_alice.uid = 1025;
  result = world_.Run("/usr/bin/id", {}, as_alice);
  EXPECT_EQ(result.out, "uid=1025(alice) gid=100(users) groups=100(users)\n");
}

TEST_F(SandboxTest, StandinRecordsItsNameArgumentsAndIds) {
  const std::string postmap = std::string(kSbinDir) + "/postmap";
  ASSERT_EQ(world_.InstallStandin(postmap), 0);
  // Real root, effective service account: as the daemons run their helpers.
  RunResult result = world_.RunScenario("setpriv --euid 1024 --egid 1024 --keep-groups " + postmap +
                                        " 'lmdb:/a b' \"$(printf 'tab\\tnew\\nline')\" 'back\\slash'");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");

  std::vector<StandinCall> calls = world_.StandinCalls("postmap");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "postmap");
  EXPECT_EQ(calls[0].args, Lines({"lmdb:/a b", "tab\tnew\nline", "back\\slash"}));
  // setpriv changes only the effective ids, so the real ids stay root's 0 while the effective ones
  // become 1024.
  EXPECT_EQ(calls[0].ruid, 0u);
  EXPECT_EQ(calls[0].euid, 1024u);
  EXPECT_EQ(calls[0].rgid, 0u);
  EXPECT_EQ(calls[0].egid, 1024u);
  // A name that was never called gives an empty list, not a failure.
  EXPECT_TRUE(world_.StandinCalls("postalias").empty());
}

TEST_F(SandboxTest, StandinFailsPrintsAndRunsAScriptWhenTold) {
  const std::string sendmail = "/run/bin/sendmail";
  ASSERT_EQ(world_.InstallStandin(sendmail), 0);
  ASSERT_EQ(world_.SetStandinControl("sendmail", "exit", "75"), 0);
  ASSERT_EQ(world_.SetStandinControl("sendmail", "stdout", "queued\n"), 0);
  ASSERT_EQ(world_.SetStandinControl("sendmail", "stderr", "deferred\n"), 0);
  ASSERT_EQ(world_.SetStandinControl("sendmail", "stdin", ""), 0);
  RunOptions options;
  options.stdin_text = "Subject: report\n\nbody\n";
  // Called under another argv[0]: the name comes from the installed file.
  RunResult result = world_.Run("/bin/bash", {"-c", "exec -a mailer " + sendmail + " -t"}, options);
  EXPECT_EQ(result.exit_status, 75);
  EXPECT_EQ(result.out, "queued\n");
  EXPECT_EQ(result.err, "deferred\n");
  std::vector<StandinCall> calls = world_.StandinCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "sendmail");
  EXPECT_EQ(calls[0].input, "Subject: report\n\nbody\n");
  EXPECT_EQ(calls[0].args, Lines({"-t"}));

  // An "sh" control is written with mode 0755 and receives the call's arguments, so $1 is "x". The
  // run ends with the script's status 4, even though the exit control still holds 75.
  ASSERT_EQ(world_.SetStandinControl("sendmail", "sh", "touch /tmp/sent-$1; exit 4\n"), 0);
  result = world_.Run(sendmail, {"x"});
  EXPECT_EQ(result.exit_status, 4);
  EXPECT_TRUE(world_.Exists("/tmp/sent-x"));
  // Calls accumulate across runs in one world: the earlier call plus this one.
  EXPECT_EQ(world_.StandinCalls().size(), 2u);
}

TEST_F(SandboxTest, StandinReplacesAHostProgramOnlyInsideTheSandbox) {
  // Reads the host's copy first, so that the test can show afterwards that the sandbox bind left
  // it untouched.
  const std::string host_before = [] {
    std::ifstream file("/usr/bin/xz", std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }();
  ASSERT_EQ(world_.InstallStandin("/usr/bin/xz"), 0);
  RunResult result = world_.Run("/usr/bin/xz", {"-9", "report"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::vector<StandinCall> calls = world_.StandinCalls("xz");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, Lines({"-9", "report"}));
  std::ifstream host_after("/usr/bin/xz", std::ios::binary);
  std::ostringstream content;
  content << host_after.rdbuf();
  EXPECT_EQ(content.str(), host_before);

  // Nothing new can appear under the host's read-only /usr.
  EXPECT_NONFATAL_FAILURE(world_.InstallStandin("/usr/bin/orva-no-such-program"), "existing host file");
}

TEST_F(SandboxTest, ATimeOutKillsTheWholeSandbox) {
  // The pid inside the sleep argument makes the command line unique to this test process, so the
  // /proc scan cannot count another test's sleeper.
  const std::vector<std::string> sleeper = {"sleep", "600." + std::to_string(getpid())};
  RunOptions options;
  options.timeout_seconds = 1;
  // One sleeper runs in the background and one in the foreground. Both outlast the 1-second
  // timeout, so "never" must not be printed.
  RunResult result = world_.RunScenario("sleep " + sleeper[1] + " & sleep " + sleeper[1] + "; echo never", options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.out, "");
  // Zero matches means the background sleeper died too. The kill therefore reached the whole
  // sandbox, not only the shell.
  EXPECT_EQ(HostProcessesWithCommandLine(sleeper), 0);
}

TEST_F(SandboxTest, LeavesNoProcessAndNoMountBehind) {
  // A detached long-running process, as a daemon (or clamd) leaves one.
  const std::string name = "clamd-" + std::to_string(getpid());
  const std::string daemon = std::string(kSbinDir) + "/" + name;
  ASSERT_EQ(world_.InstallStandin(daemon), 0);
  ASSERT_EQ(world_.SetStandinControl(name, "sleep", "600"), 0);
  // setsid detaches the daemon from the shell. The loop waits until the daemon's record appears,
  // so the scenario exits 0 while the daemon is still running.
  RunResult result = world_.RunScenario("setsid " + daemon +
                                        " >/dev/null 2>&1 < /dev/null & "
                                        "while ! grep -q " +
                                        name + " /run/orva-standins/records; do sleep 0.01; done");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(world_.StandinCalls(name).size(), 1u);
  // The detached daemon did not survive the end of the run.
  EXPECT_EQ(HostProcessesWithCommandLine({daemon}), 0);
  std::ifstream mounts("/proc/self/mountinfo");
  std::ostringstream content;
  content << mounts.rdbuf();
  // No host mount refers to the world root, so the sandbox's mounts ended with it.
  EXPECT_EQ(content.str().find(world_.root()), std::string::npos);
}

TEST_F(SandboxTest, AStoppedDaemonDoesNotLingerAsAZombie) {
  // A detached daemon is orphaned to the sandbox's first process, which must
  // reap it: "kill -0" on a pid file would otherwise still find it.
  RunResult result = world_.RunScenario(
      "(setsid sh -c 'echo $$ > /run/d.pid; exec sleep 60' &); "
      "while [ ! -s /run/d.pid ]; do sleep 0.01; done; "
      "kill $(cat /run/d.pid); "
      "for i in $(seq 100); do kill -0 $(cat /run/d.pid) 2>/dev/null || { echo gone; exit 0; }; sleep 0.05; done; "
      "echo lingering");
  // "gone" means kill -0 failed within 100 tries about 0.05 s apart. "lingering" means the pid
  // stayed alive that whole time.
  EXPECT_EQ(result.out, "gone\n");
}

TEST_F(SandboxTest, MapsTheWorldsFilesAtTheFixedPaths) {
  // /var/run and /var/lock are rewritten to /run and /run/lock before the prefix check, matching
  // the relative links Create makes inside the world.
  EXPECT_EQ(world_.Path("/var/run/brevant_server/x.pid"), world_.Path("/run/brevant_server/x.pid"));
  EXPECT_EQ(world_.Path("/var/lock/brevant_server"), world_.root() + "/run/lock/brevant_server");
  EXPECT_EQ(fs::canonical(world_.root() + "/var/run"), fs::path(world_.root() + "/run"));
  // /usr is not a world prefix, so Path records a non-fatal failure.
  EXPECT_NONFATAL_FAILURE(world_.Path("/usr/bin/sh"), "not a path of the sandbox world");

  ASSERT_EQ(world_.WriteFile("/var/packages/Brevant-Server/target/etc/in.txt", "given\n"), 0);
  ASSERT_EQ(world_.WriteFile("/lib/liborvaquota.so", "not really a library\n"), 0);
  RunResult result = world_.RunScenario(
      "set -e; cat /var/packages/Brevant-Server/target/etc/in.txt; "
      "cat /lib/liborvaquota.so; test -d /lib/x86_64-linux-gnu; "
      "mkdir /var/run/brevant_server; echo 42 > /var/run/brevant_server/x.pid; "
      "echo '{\"tag\":\"T\"}' >> /var/lib/orva/notifications.log; "
      "touch /var/lock/held /tmp/scratch");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "given\nnot really a library\n");
  EXPECT_EQ(world_.ReadFile("/run/brevant_server/x.pid"), "42\n");
  EXPECT_EQ(world_.NotificationLines(), Lines({"{\"tag\":\"T\"}"}));
  EXPECT_TRUE(world_.Exists("/run/lock/held"));
  EXPECT_TRUE(world_.Exists("/tmp/scratch"));
  EXPECT_FALSE(world_.Exists("/tmp/missing"));
  // ReadFile returns "" for a missing file rather than failing.
  EXPECT_EQ(world_.ReadFile("/tmp/missing"), "");
}

TEST_F(SandboxTest, LinksBuiltAndHostProgramsAtTheirPaths) {
  const std::string postmap = std::string(kSbinDir) + "/postmap";
  // Puts a link to the host's basename at the postmap path, so running postmap prints the last
  // path component.
  ASSERT_EQ(world_.LinkHostProgram(postmap, "/usr/bin/basename"), 0);
  RunResult result = world_.Run(postmap, {"/a/b/c"});
  EXPECT_EQ(result.out, "c\n");

  std::string script = "set -e";
  std::error_code error;
  // Every built program must be executable under kBinDir. The error_code form means a missing
  // build folder gives an empty loop and a script of just "set -e".
  for (const fs::directory_entry& entry : fs::directory_iterator(BuiltProgramsDir(), error)) {
    script += "; test -x " + std::string(kBinDir) + "/" + entry.path().filename().string();
  }
  EXPECT_EQ(world_.RunScenario(script).exit_status, 0);
}

TEST_F(SandboxTest, RunsUnderFakeTimeWhenAsked) {
  RunOptions options;
  // The date format stops at minutes, so the compared output does not depend on the seconds.
  options.faketime = "@2000-01-02 03:04:05";
  RunResult result = world_.RunScenario("date +%Y-%m-%dT%H:%M", options);
  EXPECT_EQ(result.out, "2000-01-02T03:04\n") << result.err;
}

}  // namespace
}  // namespace sandbox
}  // namespace orva
