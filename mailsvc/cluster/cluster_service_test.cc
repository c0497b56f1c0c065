// Service marks, the dispatcher switch, the address map and the removal of a
// node, with two node files on one store standing for two nodes.
#include "common/mailsvc/alive_service.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/store.h"
#include "mailsvc/node.h"
#include "mailsvc/test_support.h"
#include "mailsvc/testing.h"

namespace {

using mailsvc::BackendStore;
using ORVA::BREVANT_SERVER::ORVAMailNodeCluster;
using ORVA::BREVANT_SERVER::ServStatus;
using Status = std::map<std::string, ServStatus>;

// Node a has an address and a static eth0; node b has a non-static eth1. Both share one store.
class ClusterServiceTest : public mailsvc_test::MailsvcTest {
 protected:
  void SetUp() override {
    MailsvcTest::SetUp();
    WriteFile("node-a.conf", "host_id= node-a\nhost_ip= 10.0.0.1\nhost_if= eth0\nhost_if_static= yes\n");
    WriteFile("node-b.conf", "host_id= node-b\nhost_ip= 10.0.0.2\nhost_if= eth1\n");
    OnNode("a");
  }
  void OnNode(const std::string& name) { mailsvc::testing::SetNodeFile(Path("node-" + name + ".conf")); }
  // Uses EXPECT, not ASSERT, because ASSERT cannot return from a function that returns a value.
  std::map<std::string, std::string> Records(const std::string& prefix) {
    std::map<std::string, std::string> entries;
    EXPECT_EQ(BackendStore().List(prefix, &entries), 0);
    return entries;
  }
  ORVAMailNodeCluster cluster_;
};

TEST_F(ClusterServiceTest, SyncMarksGiveTheServiceStatus) {
  // Preloaded with an entry so the check shows getService clears its output.
  Status status{{"stale", ORVA::BREVANT_SERVER::SERV_STATUS_DEAD}};
  ASSERT_TRUE(cluster_.getService("imap", status));
  EXPECT_TRUE(status.empty());
  EXPECT_FALSE(cluster_.isClusterSyncing());
  std::string where = "unchanged";
  // With no marks, aliveServiceGet reports failure and leaves its output alone.
  EXPECT_LT(aliveServiceGet("imap", where), 0);
  EXPECT_EQ(where, "unchanged");

  ASSERT_TRUE(cluster_.setServiceSync("imap", "node-a", false, 0, ""));
  ASSERT_TRUE(cluster_.setServiceSync("imap", "node-b", true, 0, ""));
  // node-c has no node file; a mark needs no known node.
  ASSERT_TRUE(cluster_.setServiceSync("imap", "node-c", true, 0, ""));
  // A tagged mark, which later lookups of smtp must ignore.
  ASSERT_TRUE(cluster_.setServiceSync("smtp", "node-a", true, 0, "conf"));
  EXPECT_TRUE(cluster_.isClusterSyncing());
  ASSERT_TRUE(cluster_.getService("imap", status));
  EXPECT_EQ(status, (Status{{"node-a", ORVA::BREVANT_SERVER::SERV_STATUS_UNKNOWN},
                            {"node-b", ORVA::BREVANT_SERVER::SERV_STATUS_ALIVE},
                            {"node-c", ORVA::BREVANT_SERVER::SERV_STATUS_ALIVE}}));
  ASSERT_TRUE(cluster_.getService("smtp", status));
  EXPECT_TRUE(status.empty()) << "tagged marks give no status";
  ASSERT_EQ(aliveServiceGet("imap", where), 0);
  // The output is the ALIVE hosts, separated by spaces.
  EXPECT_EQ(where, "node-b node-c");

  OnNode("b");
  // Node b stops itself, so it reads as DEAD and drops out of the alive list.
  ASSERT_TRUE(cluster_.stop());
  ASSERT_TRUE(cluster_.getService("imap", status));
  EXPECT_EQ(status["node-b"], ORVA::BREVANT_SERVER::SERV_STATUS_DEAD);
  ASSERT_EQ(aliveServiceGet("imap", where), 0);
  EXPECT_EQ(where, "node-c");

  ASSERT_TRUE(cluster_.setServiceSync("imap", "node-a", true, 0, ""));
  // The last untagged syncing mark is gone.
  EXPECT_FALSE(cluster_.isClusterSyncing());
  ASSERT_TRUE(cluster_.setServiceSync("smtp", "node-a", false, 0, "conf"));
  // A tagged syncing mark still makes the cluster syncing.
  EXPECT_TRUE(cluster_.isClusterSyncing()) << "a tag still syncing";
}

TEST_F(ClusterServiceTest, BadSyncMarksAreRefused) {
  struct {
    const char *service, *host, *tag;
    int flags;
  } cases[] = {{"", "node-a", "", 0}, {"imap", "", "", 0},         {"im/ap", "node-a", "", 0},
               {"imap", "a/b", "", 0}, {"imap", "node-a", "t/1", 0}, {"imap", "node-a", "", 1}};
  for (const auto& c : cases) {
    EXPECT_FALSE(cluster_.setServiceSync(c.service, c.host, false, c.flags, c.tag)) << c.service << c.host;
  }
  // A refused mark writes nothing.
  EXPECT_TRUE(Records("service_sync/").empty());
  EXPECT_TRUE(Logged("bad service sync mark"));
}

// The switch is one shared record, so node b sees node a's suspend, and node a sees node b's
// resume.
TEST_F(ClusterServiceTest, DispatcherSwitchIsTheClusters) {
  EXPECT_FALSE(cluster_.isSuspendMailEventDispatcher());
  cluster_.suspendMailEventDispatcher();
  OnNode("b");
  EXPECT_TRUE(cluster_.isSuspendMailEventDispatcher());
  cluster_.unSuspendMailEventDispatcher();
  OnNode("a");
  EXPECT_FALSE(cluster_.isSuspendMailEventDispatcher());
}

TEST_F(ClusterServiceTest, IdentityAndInterfaces) {
  EXPECT_EQ(cluster_.getHostID(), "node-a");
  EXPECT_EQ(cluster_.getHostIP(), "10.0.0.1");
  EXPECT_EQ(cluster_.getHostIF(), "eth0");
  EXPECT_TRUE(cluster_.isIFStatic("eth0"));
  EXPECT_FALSE(cluster_.isIFStatic("eth1"));
  EXPECT_FALSE(cluster_.isIFStatic(""));
  OnNode("b");
  // Node b's file has no static line, so its own interface is not static.
  EXPECT_FALSE(cluster_.isIFStatic("eth1")) << "not marked static";
  std::string balancer = "unchanged";
  EXPECT_FALSE(cluster_.getMasterBalancer(balancer));
  EXPECT_EQ(balancer, "unchanged");
  ASSERT_EQ(BackendStore().Put("cluster/balancer", "node-a"), 0);
  ASSERT_EQ(BackendStore().Put("cluster/balancer_if", "bond0"), 0);
  ASSERT_TRUE(cluster_.getMasterBalancer(balancer));
  EXPECT_EQ(balancer, "node-a");
  EXPECT_EQ(cluster_.getBalancerIF(), "bond0");
  // The balancer record names node-a, and this is node b.
  EXPECT_FALSE(cluster_.isBlancerMaster());
}

TEST_F(ClusterServiceTest, AddressMapUpdatesTheStoreAndTheNodeFile) {
  // The address goes both to the store's map and to this node's file.
  ASSERT_TRUE(cluster_.updateSelfIdIpMap("10.0.0.11"));
  EXPECT_EQ(cluster_.idToIP("node-a"), "10.0.0.11");
  EXPECT_EQ(cluster_.getHostIP(), "10.0.0.11");
  for (const char* bad : {"", "10.0.0", "10.0.0.1 ", "host.example"}) {
    EXPECT_FALSE(cluster_.updateSelfIdIpMap(bad)) << bad;
    EXPECT_FALSE(cluster_.idIpMapRegen(bad, true)) << bad;
  }
  EXPECT_EQ(cluster_.getHostIP(), "10.0.0.11");

  OnNode("b");
  // Node b may not take node a's address without force.
  EXPECT_FALSE(cluster_.idIpMapRegen("10.0.0.11", false)) << "node-a's address";
  EXPECT_TRUE(Logged("address 10.0.0.11 already belongs to node node-a"));
  // IPv6 addresses are accepted.
  ASSERT_TRUE(cluster_.idIpMapRegen("fd00::2", false));
  // Forced: node a's entry is deleted, leaving node b the only holder of that address.
  ASSERT_TRUE(cluster_.idIpMapRegen("10.0.0.11", true));
  EXPECT_EQ(Records("cluster/node/"),
            (std::map<std::string, std::string>{{"cluster/node/node-b", "10.0.0.11"}}));

  // A node file without a host ID.
  mailsvc::testing::SetNodeFile(Path("none.conf"));
  EXPECT_FALSE(cluster_.updateSelfIdIpMap("10.0.0.3"));
  EXPECT_TRUE(Logged("updateSelfIdIpMap: this node has no host ID"));
}

TEST_F(ClusterServiceTest, CleanupRemovesOnlyThisNodeAndTheLastNodeTheCluster) {
  // "node-ab" starts with "node-a" and must survive. The tagged mark of node-a must go with
  // node-a's plain mark.
  const std::map<std::string, std::string> setup = {
      {"cluster/inited", "yes"},        {"cluster/health", "yes"},
      {"cluster/balancer", "node-a"},   {"cluster/node/node-a", "10.0.0.1"},
      {"cluster/node/node-b", "10.0.0.2"}, {"task/node-a/t", "x"},
      {"task/node-b/t", "x"},           {"service_sync/imap/node-a", "done"},
      {"service_sync/imap/node-a/tag/x", "done"}, {"service_sync/imap/node-ab", "done"},
      {"service_sync/imap/node-b", "done"}, {"conf/keep", "1"}};
  for (const auto& record : setup) ASSERT_EQ(BackendStore().Put(record.first, record.second), 0);
  // Adds a stopped record for node-a, which the cleanup must also delete.
  ASSERT_TRUE(cluster_.stop());
  ASSERT_TRUE(cluster_.isClusterInited());
  ASSERT_TRUE(cluster_.clusterCleanup());
  // node-a's address record is gone, so it is no longer a member.
  EXPECT_FALSE(cluster_.isClusterInited());
  EXPECT_EQ(Records("cluster/"), (std::map<std::string, std::string>{{"cluster/inited", "yes"},
                                                                     {"cluster/health", "yes"},
                                                                     {"cluster/node/node-b", "10.0.0.2"}}));
  EXPECT_EQ(Records("task/"), (std::map<std::string, std::string>{{"task/node-b/t", "x"}}));
  EXPECT_EQ(Records("service_sync/"), (std::map<std::string, std::string>{{"service_sync/imap/node-ab", "done"},
                                                                          {"service_sync/imap/node-b", "done"}}));
  OnNode("b");
  // Node b is the last node, so its cleanup takes every cluster record; "conf/keep" lies outside
  // every prefix cleared and stays.
  ASSERT_TRUE(cluster_.clusterCleanup());
  EXPECT_TRUE(Records("cluster/").empty());
  EXPECT_EQ(Records("conf/").size(), 1u);
}

}  // namespace
