// Two nodes (two worlds, two node files) on one shared store: locks, keys,
// synchronised files and tasks seen across the cluster, processes racing for
// a lock, and a store held by another writer.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "common/package_paths.h"
#include "tests/orva_store_tool/store_tool_test.h"

namespace store_tool_test {
namespace {

const std::string kTool = std::string(orva::sandbox::kBinDir) + "/orva_store_tool";

// Fixture parameterised by store engine name; each test gets a fresh pair of node worlds, index 0
// set up as kNodeA and index 1 as kNodeB, sharing one store but each with its own filesystem.
class TwoNodes : public ::testing::TestWithParam<std::string> {
 protected:
  // GetParam is usable in a TestWithParam fixture's constructor, so the cluster for the current
  // engine exists before any test body runs.
  TwoNodes() : cluster_(GetParam(), {kNodeA, kNodeB}) {}
  RunResult OnA(const std::vector<std::string>& args) { return cluster_.Tool(0, args); }
  RunResult OnB(const std::vector<std::string>& args) { return cluster_.Tool(1, args); }
  ClusterWorlds cluster_;
};

// A held lock is refused to every asker, its holder included, and a release by a node that does
// not hold it fails and logs; the second half gives B a 1-second hold and polls from A every 100
// ms for up to 5 s until it runs out.
TEST_P(TwoNodes, LockOfOneNodeIsRefusedToTheOtherUntilReleasedOrRunOut) {
  ASSERT_EQ(OnA({"--getLock", "job", "60"}).exit_status, 0);
  EXPECT_EQ(OnB({"--getLock", "job", "60"}).exit_status, 1);
  RunResult not_held = OnB({"--releaseLock", "job"});
  EXPECT_EQ(not_held.exit_status, 1);
  EXPECT_TRUE(LoggedError(not_held, "Failed to release lock job"));
  // Locks do not nest: a script must release before it asks again, even on the node that holds the
  // lock.
  EXPECT_EQ(OnA({"--getLock", "job", "60"}).exit_status, 1) << "not even to its holder";
  ASSERT_EQ(OnA({"--releaseLock", "job"}).exit_status, 0);

  ASSERT_EQ(OnB({"--getLock", "job", "1"}).exit_status, 0);
  auto taken = std::chrono::steady_clock::now();
  EXPECT_EQ(OnA({"--getLock", "job", "60"}).exit_status, 1);
  bool expired = false;
  while (!expired && std::chrono::steady_clock::now() - taken < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Each poll asks for a 60 s hold, so the first poll that succeeds leaves A holding the lock,
    // which A must release again at the end.
    expired = OnA({"--getLock", "job", "60"}).exit_status == 0;
  }
  EXPECT_TRUE(expired) << "B's hold of 1 s ran out";
  // A hold of 1 s must not end before about 900 ms; the 100 ms below the full second leaves room
  // for clock and start-up slack.
  EXPECT_GE(std::chrono::steady_clock::now() - taken, std::chrono::milliseconds(900));
  // Running out drops B's ownership: once A has taken over, B's release fails.
  EXPECT_EQ(OnB({"--releaseLock", "job"}).exit_status, 1) << "B's lock is gone";
  EXPECT_EQ(OnA({"--releaseLock", "job"}).exit_status, 0);
}

TEST_P(TwoNodes, KeysAndValuesCrossTheClusterByteForByte) {
  // Each pair is set on A and read on B, and the raw store entry under "conf/" plus the key must
  // match byte for byte, so nothing is quoted, trimmed or re-encoded; the cases cover SQL quotes,
  // trailing spaces, newlines, invalid UTF-8, a key that looks like an option and a 100 KiB value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "value"},
      {"it's \"quoted\"", "'; DROP TABLE kv; --"},
      {"with space", "two  spaces "},
      {"new\nline", "line 1\nline 2\n"},
      {"bytes\xff\xfe", "\x80\xc3(\xed\xa0\x80"},
      {"--getHostID", "--help"},
      {"big", std::string(100 * 1024, 'v') + "\xff"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(OnA({"--setConfKeyVal", c.first, c.second}).exit_status, 0) << c.first;
    RunResult read = OnB({"--getConfKeyVal", c.first});
    EXPECT_EQ(read.exit_status, 0) << c.first;
    EXPECT_TRUE(read.out == c.second) << c.first << " read back differently";
    std::string stored;
    ASSERT_EQ(cluster_.Get("conf/" + c.first, &stored), 0) << c.first;
    EXPECT_TRUE(stored == c.second) << c.first;
  }
  // A value longer than one command-line word can be.
  const std::string mebibyte = std::string(1 << 20, '\0') + "end\xff";
  // Put writes straight into the store because NUL bytes cannot pass in a command-line word; B's
  // read must return all 1 MiB plus the 4 tail bytes.
  ASSERT_EQ(cluster_.Put("conf/mebibyte", mebibyte), 0);
  RunResult big = OnB({"--getConfKeyVal", "mebibyte"});
  EXPECT_EQ(big.exit_status, 0);
  EXPECT_TRUE(big.out == mebibyte) << "1 MiB read back with " << big.out.size() << " bytes";
}

// A registers a file with a callback and trailing words; B pulls it with --fileContentDump under
// FileKey(path) and must get the content, mode 0640 and one callback run as root with the words
// unchanged; then come an upload, a failing callback and both kinds of deletion.
TEST_P(TwoNodes, FileSetOnOneNodeIsReceivedOnTheOtherWithItsCallback) {
  const std::string path = "/var/tmp/sync dir/a'b\"c\xff.conf";
  // The explicit length of 8 keeps the embedded NUL: five letters, NUL, 0xff and a newline,
  // followed by 1 MiB of 'x'.
  std::string content = std::string("first\0\xff\n", 8) + std::string(1 << 20, 'x');
  ASSERT_EQ(cluster_.node(0).WriteFile(path, content, 0640), 0);
  ASSERT_EQ(cluster_.node(1).MakeDir("/var/tmp/sync dir"), 0);
  // The callback lives on every node at the same path; on B it records its
  // runs. Its words would do harm if a shell read them.
  const std::string callback = "/var/packages/Brevant-Server/target/sbin/cb dir/on_sync";
  ASSERT_EQ(cluster_.node(1).InstallStandin(callback), 0);
  const std::vector<std::string> words = {"$(touch /tmp/pwned)", "a;b", "*", "", "two words"};
  std::vector<std::string> args = {"--syncFile", path, callback};
  args.insert(args.end(), words.begin(), words.end());
  RunResult set = OnA(args);
  ASSERT_EQ(set.exit_status, 0) << set.err;
  EXPECT_TRUE(Errors(set).empty());

  RunResult received = OnB({"--fileContentDump", FileKey(path)});
  ASSERT_EQ(received.exit_status, 0);
  EXPECT_TRUE(Errors(received).empty());
  EXPECT_TRUE(cluster_.node(1).ReadFile(path) == content) << "content differs";
  struct stat st;
  ASSERT_EQ(stat(cluster_.node(1).Path(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  auto calls = cluster_.node(1).StandinCalls("on_sync");
  ASSERT_EQ(calls.size(), 1u);
  // The words arrive as separate arguments, in order and with the empty one kept; together with
  // the missing /tmp/pwned this shows no shell expanded "$(...)", ";" or "*".
  EXPECT_EQ(calls[0].args, words);
  EXPECT_EQ(calls[0].euid, 0u);
  EXPECT_EQ(calls[0].ruid, 0u);
  EXPECT_EQ(calls[0].egid, 0u);
  EXPECT_FALSE(cluster_.node(1).Exists("/tmp/pwned"));

  // A new content travels with --uploadFile; B's next dump brings it.
  content = "second";
  // The mode changes to 0600 on A, but after the upload only B's content is checked.
  ASSERT_EQ(cluster_.node(0).WriteFile(path, content, 0600), 0);
  ASSERT_EQ(OnA({"--uploadFile", FileKey(path)}).exit_status, 0);
  ASSERT_EQ(OnB({"--fileContentDump", FileKey(path)}).exit_status, 0);
  EXPECT_EQ(cluster_.node(1).ReadFile(path), "second");
  // Every dump runs the callback again, so the second dump makes two recorded calls.
  EXPECT_EQ(cluster_.node(1).StandinCalls("on_sync").size(), 2u);

  // A callback that fails makes the dump fail, after the file is in place.
  ASSERT_EQ(cluster_.node(1).SetStandinControl("on_sync", "exit", "3"), 0);
  RunResult failing = OnB({"--fileContentDump", FileKey(path)});
  EXPECT_EQ(failing.exit_status, 1);
  EXPECT_FALSE(Errors(failing).empty());

  // --deleteFile drops the registration only; --forceDeleteFile also the file.
  ASSERT_EQ(OnB({"--deleteFile", path, "ignored", "words"}).exit_status, 0);
  // Plain deletion on B removes the registration for the whole cluster, so A's dump and
  // delete-by-key of the same key both fail, while B's copy of the file stays.
  EXPECT_EQ(OnA({"--fileContentDump", FileKey(path)}).exit_status, 1);
  EXPECT_EQ(OnA({"--deleteFileByKey", FileKey(path)}).exit_status, 1) << "already gone";
  EXPECT_TRUE(cluster_.node(1).Exists(path));
  ASSERT_EQ(OnB({"--forceDeleteFile", path}).exit_status, 0);
  EXPECT_FALSE(cluster_.node(1).Exists(path));
  // A forced delete removes the file only on the node that runs it.
  EXPECT_TRUE(cluster_.node(0).Exists(path)) << "A's own copy is A's";
}

TEST_P(TwoNodes, SetFileByKeyAndItsFailures) {
  ASSERT_EQ(cluster_.node(0).WriteFile("/var/tmp/k.conf", "k"), 0);
  // --setFile registers the file under a chosen key instead of FileKey(path); B's dump still
  // writes it at the same path.
  ASSERT_EQ(OnA({"--setFile", "my-key", "/var/tmp/k.conf"}).exit_status, 0);
  ASSERT_EQ(OnB({"--fileContentDump", "my-key"}).exit_status, 0);
  EXPECT_EQ(cluster_.node(1).ReadFile("/var/tmp/k.conf"), "k");
  ASSERT_EQ(OnB({"--deleteFileByKey", "my-key"}).exit_status, 0);
  // A missing source, a relative path and three operations on a key never registered: each must
  // exit 1, log an error and print nothing.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--setFile", "k2", "/var/tmp/none"},
           {"--syncFile", "relative.conf"},
           {"--uploadFile", "never-set"},
           {"--fileContentDump", "never-set"},
           {"--deleteFileByKey", "never-set"},
       }) {
    RunResult result = OnA(args);
    EXPECT_EQ(result.exit_status, 1) << args[0];
    EXPECT_FALSE(Errors(result).empty()) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
  }
}

// A symbolic link is placed on B at the synced path; the dump must replace the link itself with a
// regular file (checked with lstat) and leave the link's target unchanged.
TEST_P(TwoNodes, ReceivingNeverFollowsALinkPlantedAtThePath) {
  const std::string path = "/var/tmp/x.conf";
  ASSERT_EQ(cluster_.node(0).WriteFile(path, "synchronised"), 0);
  ASSERT_EQ(OnA({"--syncFile", path}).exit_status, 0);
  ASSERT_EQ(cluster_.node(1).WriteFile("/var/tmp/victim", "untouched"), 0);
  ASSERT_EQ(symlink("/var/tmp/victim", cluster_.node(1).Path(path).c_str()), 0);
  ASSERT_EQ(OnB({"--fileContentDump", FileKey(path)}).exit_status, 0);
  EXPECT_EQ(cluster_.node(1).ReadFile("/var/tmp/victim"), "untouched");
  struct stat st;
  ASSERT_EQ(lstat(cluster_.node(1).Path(path).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(cluster_.node(1).ReadFile(path), "synchronised");
}

// Tasks live under "task/" plus the node name; --removeTask works only in the running node's own
// subtree, so A's attempt fails and logs while B's entry stays until B removes it.
TEST_P(TwoNodes, TaskOfANodeIsListedAndRemovedOnThatNodeOnly) {
  ASSERT_EQ(cluster_.Put("task/node-b/reindex", "pending"), 0);
  EXPECT_EQ(OnB({"--getTree", "task/node-b"}).out, "{\"reindex\":\"pending\"}\n");
  EXPECT_EQ(OnA({"--getTree", "task/node-a"}).out, "{}");
  RunResult elsewhere = OnA({"--removeTask", "reindex"});
  EXPECT_EQ(elsewhere.exit_status, 1);
  EXPECT_TRUE(LoggedError(elsewhere, "Failed to remove task reindex"));
  EXPECT_EQ(OnB({"--getTree", "task/node-b"}).out, "{\"reindex\":\"pending\"}\n");
  EXPECT_EQ(OnB({"--removeTask", "reindex"}).exit_status, 0);
  EXPECT_EQ(OnB({"--getTree", "task/node-b"}).out, "{}");
}

// The holders log is read as pairs, an enter followed by the exit of the same worker; 20 workers
// times 4 rounds must give exactly 80 complete pairs.
TEST_P(TwoNodes, TwentyProcessesRacingForALockHoldItOneAtATime) {
  constexpr int kProcesses = 20;
  constexpr int kRounds = 4;
  // Each holder writes its entry and exit; a holder that overlapped another
  // shows as two entries in a row. A refused worker waits a moment before it
  // asks again, as a script would: on etcd every refused acquire is three
  // writes, and twenty workers asking without a pause keep the members
  // busy with them while the holder waits to release.
  const std::string script = "T=" + kTool + R"SH(
L=/tmp/holders
worker() {
  i=0
  while [ $i -lt )SH" + std::to_string(kRounds) + R"SH( ]; do
    until $T --getLock race 30; do sleep 0.02; done
    echo "enter $1" >> $L
    sleep 0.01
    echo "exit $1" >> $L
    $T --releaseLock race || echo "release failed $1" >> $L
    i=$((i + 1))
  done
}
n=1
while [ $n -le )SH" + std::to_string(kProcesses) + R"SH( ]; do worker $n & n=$((n + 1)); done
wait
cat $L
)SH";
  // The scenario starts the tool at least 160 times (an acquire and a release for each of 80
  // holds) plus every refused retry, hence the long timeout.
  orva::sandbox::RunOptions options;
#ifdef ORVA_SANITIZE
  // Each of the several hundred starts of the instrumented tool costs a
  // multiple of a plain one.
  options.timeout_seconds = 360;
#else
  options.timeout_seconds = 120;
#endif
  RunResult result = cluster_.RunScenario(0, script, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line, holder;
  int holds = 0;
  // An empty holder means the next line must be "enter N"; otherwise it must be "exit N" for the
  // same N. An interleaved enter or a "release failed" line breaks the pattern and stops the test.
  while (std::getline(lines, line)) {
    if (holder.empty()) {
      ASSERT_EQ(line.rfind("enter ", 0), 0u) << "after hold " << holds << ": " << line;
      holder = line.substr(6);
    } else {
      ASSERT_EQ(line, "exit " + holder) << "two holders at once after hold " << holds;
      holder.clear();
      ++holds;
    }
  }
  // The log must end on an exit, with no hold left open.
  EXPECT_TRUE(holder.empty());
  EXPECT_EQ(holds, kProcesses * kRounds);
}

// A second SQLite connection takes the write lock with BEGIN IMMEDIATE while node A's busy timeout
// is 300 ms, so each write must give up with "database is locked" well within 10 s instead of
// waiting on the lock.
TEST_P(TwoNodes, StoreHeldByAnotherWriterLongerThanTheBusyTimeOutFails) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "a writer's lock on the file is SQLite's";
  ASSERT_EQ(cluster_.WriteNodeFile(0, kNodeA, "store_busy_timeout_ms= 300\n"), 0);
  ASSERT_EQ(OnA({"--setConfKeyVal", "k", "old"}).exit_status, 0);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(cluster_.SqliteStoreFile().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const auto& args : std::vector<std::vector<std::string>>{{"--setConfKeyVal", "k", "new"},
                                                                 {"--getLock", "job", "5"},
                                                                 {"--suspendMailEventDispatcher"}}) {
    auto start = std::chrono::steady_clock::now();
    RunResult result = OnA(args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << args[0];
    // Only the locked error and the elapsed time are checked for --suspendMailEventDispatcher; its
    // exit status is not.
    if (args[0] != "--suspendMailEventDispatcher") {
      EXPECT_EQ(result.exit_status, 1) << args[0];
    }
    bool locked = false;
    for (const std::string& line : Errors(result)) locked |= line.find("database is locked") != std::string::npos;
    EXPECT_TRUE(locked) << args[0];
  }
  // Reads still succeed while the other connection's transaction is open, and they return the last
  // committed value.
  RunResult read = OnA({"--getConfKeyVal", "k"});
  EXPECT_EQ(read.exit_status, 0);
  EXPECT_EQ(read.out, "old") << "a reader sees the last committed value";
  EXPECT_EQ(OnA({"--isspendMailEventDispatcher"}).exit_status, 1);
  // The rollback and close release the lock, after which a write on A succeeds and B reads it.
  sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(OnA({"--setConfKeyVal", "k", "new"}).exit_status, 0);
  EXPECT_EQ(OnB({"--getConfKeyVal", "k"}).out, "new");
}

// The suite runs once for each engine that StoreEngines returns.
INSTANTIATE_TEST_SUITE_P(Engines, TwoNodes, ::testing::ValuesIn(orva::sandbox::StoreEngines()));

}  // namespace
}  // namespace store_tool_test
