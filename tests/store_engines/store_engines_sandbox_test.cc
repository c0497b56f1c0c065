// The store's engines seen from a program on the node: the embedded SQLite
// file and a 3-member etcd cluster running inside the sandbox. The same cases
// run on both; the etcd ones add the loss and return of members.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/package_paths.h"
#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/etcd_cluster.h"
#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {
namespace {

constexpr char kProbe[] = "/run/store_probe";
// The etcd node's time budget for one operation.
constexpr int kEtcdTimeoutMs = 2000;

class StoreEngine : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.InstallFile(STORE_PROBE_PATH, kProbe), 0);
    if (GetParam() == "etcd") {
      ASSERT_EQ(InstallEtcdCluster(world_), 0);
      ASSERT_EQ(world_.WriteFile(kNodeFile, "store_engine= etcd\netcd_endpoints= " + EtcdEndpoints() +
                                                "\netcd_timeout_ms= " + std::to_string(kEtcdTimeoutMs) + "\n"),
                0);
    }
  }

  // Runs the scenario on a started store: for etcd, the cluster is formed
  // first (and dies with the run).
  RunResult Scenario(const std::string& script) {
    std::string start = GetParam() == "etcd"
                            ? std::string(". ") + kEtcdClusterScript + "; etcd_start_all || exit 99\n"
                            : "";
    RunResult result = world_.RunScenario("p=" + std::string(kProbe) + "\n" + start + script);
    EXPECT_NE(result.exit_status, 99) << result.err;
    return result;
  }

  World world_;
};

TEST_P(StoreEngine, RecordsComeBackByteForByte) {
  // A key with quotes, spaces and a line end; a value of every byte but NUL;
  // a value of 1 MiB.
  RunResult r = Scenario(R"sh(
key="conf/it's a \"key\"
with a line"
awk 'BEGIN { for (i = 1; i < 256; i++) printf "%c", i }' > /tmp/bytes
head -c 1048576 /dev/urandom > /tmp/big
$p put-file "$key" /tmp/bytes || exit 1
$p put-file conf/big /tmp/big || exit 2
$p put other/x y || exit 3
$p get "$key" > /tmp/bytes.back || exit 4
$p get conf/big > /tmp/big.back || exit 5
cmp /tmp/bytes /tmp/bytes.back || exit 6
cmp /tmp/big /tmp/big.back || exit 7
$p list conf/ | tr '\n\t' '| '; echo
$p delete "$key" || exit 8
$p delete conf/never-set || exit 9
$p get "$key"; echo "get after delete: $?"
)sh");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "conf/big 1048576|conf/it's a \"key\"|with a line 255|\nget after delete: 2\n");
}

TEST_P(StoreEngine, CompareAndSwapTakesOnlyTheExpectedValue) {
  RunResult r = Scenario(R"sh(
$p cas cas/k --absent one; echo
$p cas cas/k --absent two; echo
$p cas cas/k wrong three; echo
$p cas cas/k one four; echo
$p get cas/k
)sh");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n0\n0\n1\nfour");
}

TEST_P(StoreEngine, ALeaseIsHeldByOneOwnerUntilReleasedOrExpired) {
  RunResult r = Scenario(R"sh(
$p acquire lock/a node-a 30; echo " a takes"
$p acquire lock/a node-b 30; echo " b refused"
$p acquire lock/a node-a 30; echo " a again refused"
$p release lock/a node-b; echo " b cannot release"
$p release lock/a node-a; echo " a releases"
$p release lock/a node-a; echo " nothing to release"
$p acquire lock/a node-b 1; echo " b takes for 1 s"
sleep 2.5
$p release lock/a node-b; echo " expired: b no longer holds"
$p acquire lock/a node-a 30; echo " a takes after expiry"
$p acquire lock/a node-a 0; echo " status $?"
)sh");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1 a takes\n0 b refused\n0 a again refused\n0 b cannot release\n1 a releases\n"
            "0 nothing to release\n1 b takes for 1 s\n0 expired: b no longer holds\n"
            "1 a takes after expiry\n status 1\n");
}

TEST_P(StoreEngine, TwentyRacingProcessesHoldALeaseOneAtATime) {
  // Each process takes the lease, notes its entry and exit, and gives it back;
  // the notes must never interleave.
  RunResult r = Scenario(R"sh(
for i in $(seq 1 20); do
  (
    until [ "$($p acquire race/lock "owner-$i" 30)" = 1 ]; do sleep 0.01; done
    echo "in $i" >> /tmp/notes
    sleep 0.02
    echo "out $i" >> /tmp/notes
    [ "$($p release race/lock "owner-$i")" = 1 ] || echo "release failed $i" >> /tmp/notes
  ) &
done
wait
cat /tmp/notes
)sh");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::istringstream notes(r.out);
  std::string word, id, holder;
  int entries = 0;
  while (notes >> word >> id) {
    if (word == "in") {
      EXPECT_EQ(holder, "") << "owner " << id << " entered while " << holder << " held the lease";
      holder = id;
      ++entries;
    } else {
      ASSERT_EQ(word, "out") << r.out;
      EXPECT_EQ(holder, id);
      holder.clear();
    }
  }
  EXPECT_EQ(entries, 20);
}

// A program keeps one connection to the SQLite store for all its operations:
// its writes go to the WAL, synced at each commit, and the store file itself
// is left alone until SQLite's checkpoint (a connection made and closed for
// each operation checkpointed the WAL into the file at every close). Each
// write is there for another process as soon as its call returns.
TEST(SqliteStore, AProgramsWritesGoToTheWalWithoutACheckpointEach) {
  World world;
  ASSERT_EQ(world.InstallFile(STORE_PROBE_PATH, kProbe), 0);
  RunResult r = world.RunScenario("p=" + std::string(kProbe) + R"sh(
$p puts 200 conf/k; echo
$p get conf/k0; echo
$p get conf/k199; echo
)sh");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "file untouched\nvalue 0\nvalue 199\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreEngine, ::testing::Values("sqlite", "etcd"),
                         [](const auto& info) { return info.param; });

class EtcdMembers : public StoreEngine {};

TEST_P(EtcdMembers, EveryOperationWorksWithOneMemberStopped) {
  // The first member in the node's list is the one stopped: each call finds
  // the next.
  RunResult r = Scenario(R"sh(
$p put conf/k before || exit 1
etcd_stop 1
$p get conf/k; echo
$p put conf/k after || exit 2
$p get conf/k; echo
$p cas conf/k after swapped; echo
$p list conf/ | tr '\t' ' '
$p acquire lock/x node-a 30; echo
$p release lock/x node-a; echo
$p delete conf/k || exit 3
)sh");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "before\nafter\n1\nconf/k 7\n1\n1\n");
  EXPECT_TRUE(r.SyslogMessages(19).empty()) << r.SyslogMessages(19)[0];
}

TEST_P(EtcdMembers, WithoutQuorumOperationsFailInTimeAndWorkAgainWhenAMemberReturns) {
  RunResult r = Scenario(R"sh(
ms() { echo $(( $(date +%s%N) / 1000000 )); }
$p put conf/k kept || exit 1
etcd_stop 1; etcd_stop 2
for op in "put conf/k lost" "get conf/k" "acquire lock/x node-a 30"; do
  start=$(ms); $p $op > /dev/null; status=$?; took=$(( $(ms) - start ))
  echo "$op: status $status took $took"
done
etcd_start 2
tries=0
until $p get conf/k > /dev/null 2>&1; do
  tries=$((tries + 1)); [ $tries -lt 30 ] || { echo "no return" >&2; exit 2; }
done
$p get conf/k; echo
$p put conf/k back || exit 3
$p get conf/k
)sh");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  for (const char* op : {"put conf/k lost", "get conf/k", "acquire lock/x node-a 30"}) {
    ASSERT_TRUE(std::getline(lines, line)) << r.out;
    ASSERT_EQ(line.rfind(std::string(op) + ": status 1 took ", 0), 0u) << line;
    long took = std::stol(line.substr(line.rfind(' ') + 1));
    EXPECT_LE(took, kEtcdTimeoutMs + 1000) << line;
  }
  std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
  // The write that found no quorum was reported as failed; etcd may still
  // apply it once the quorum is back, so either value is right.
  EXPECT_TRUE(rest == "kept\nback" || rest == "lost\nback") << rest;
  std::vector<std::string> errors = r.SyslogMessages(19);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("etcd /v3/kv/put failed: "), std::string::npos) << errors[0];
}

TEST_P(EtcdMembers, AClusterThatIsNotThereIsAFailureWithALogLine) {
  RunResult r = world_.RunScenario(std::string(kProbe) + " put conf/k v; echo \"status $?\"");
  EXPECT_EQ(r.out, "status 1\n");
  std::vector<std::string> errors = r.SyslogMessages(19);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("etcd /v3/kv/put failed: [http://127.0.0.1:12379/v3/kv/put] Couldn't connect to server; ["), std::string::npos)
      << errors[0];
}

TEST_P(EtcdMembers, ALockLeavesNoEtcdLeaseBehindOnceRefusedOrReleased) {
  // Every acquire grants an etcd lease first; a refused acquire and a release
  // end theirs at once instead of leaving it to run out its hold time.
  RunResult r = Scenario("leases() { ETCDCTL_API=3 etcdctl --endpoints=" + EtcdEndpoints() +
                         " lease list | head -1; }\n" + R"sh(
$p acquire lock/y node-a 300; echo; leases
$p acquire lock/y node-b 300; echo; leases
$p release lock/y node-b; echo; leases
$p release lock/y node-a; echo; leases
)sh");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "1\nfound 1 leases\n0\nfound 1 leases\n0\nfound 1 leases\n1\nfound 0 leases\n");
}

INSTANTIATE_TEST_SUITE_P(Cluster, EtcdMembers, ::testing::Values("etcd"),
                         [](const auto& info) { return info.param; });

// A node on etcd whose program cannot load the etcd engine module: every
// store operation fails with the loader's reason, and nothing falls back to
// the node's SQLite store.
TEST(EtcdEngineModule, AModuleThatCannotBeLoadedFailsEveryOperationAndNeverUsesSqlite) {
  const std::string module = std::string(kPackageLibDir) + "/liborvaetcdstore.so";
  const std::string tool = std::string(kBinDir) + "/orva_store_tool";
  struct Case {
    const char* name;
    const char* module_content;  // null: no file at all
    const char* loader_error;    // part of the loader's reason
  };
  const Case cases[] = {
      {"missing", nullptr, "No such file or directory"},
      {"not a library", "not an ELF file\n", "file too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    ASSERT_TRUE(world.Exists(module)) << "the world has no etcd engine module to take away";
    std::error_code error;
    ASSERT_TRUE(std::filesystem::remove(world.Path(module), error)) << error.message();
    if (c.module_content) {
      ASSERT_EQ(world.WriteFile(module, c.module_content), 0);
    }
    ASSERT_EQ(world.WriteFile(kNodeFile, "store_engine= etcd\netcd_endpoints= http://127.0.0.1:2379\n"), 0);

    RunResult set = world.Run(tool, {"--setConfKeyVal", "mail_key", "value"});
    EXPECT_EQ(set.exit_status, 1) << set.err;
    RunResult get = world.Run(tool, {"--getConfKeyVal", "mail_key"});
    EXPECT_EQ(get.exit_status, 1) << get.err;
    EXPECT_EQ(get.out, "");
    for (const RunResult* run : {&set, &get}) {
      std::vector<std::string> errors = ErrorTexts(*run, "etcd_engine");
      ASSERT_FALSE(errors.empty()) << run->err;
      EXPECT_EQ(errors[0].rfind("cannot load the etcd store engine [" + module + "]: ", 0), 0u) << errors[0];
      EXPECT_NE(errors[0].find(c.loader_error), std::string::npos) << errors[0];
    }
    EXPECT_FALSE(world.Exists(kStoreFile)) << "the SQLite store was used";
  }
}

}  // namespace
}  // namespace sandbox
}  // namespace orva
