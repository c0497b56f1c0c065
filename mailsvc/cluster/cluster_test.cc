/*
 * Tests ORVAMailNodeCluster against a fresh store and the node.conf file written by MailsvcTest.
 * The node's own ID, address and interface come from node.conf, while the cluster marks, the
 * balancer and the ID-to-address map come from store records. State written after the object is
 * built shows up at once. An empty store gives empty or false answers, and an unreadable store
 * makes the list queries fail.
 */
#include "common/mailsvc/cluster.h"

#include "common/mailsvc/store.h"
#include "mailsvc/test_support.h"
#include "mailsvc/testing.h"

namespace {

using ORVA::BREVANT_SERVER::ORVAMailNodeCluster;
using ORVA::BREVANT_SERVER::Role;
using mailsvc::BackendStore;

class ClusterTest : public mailsvc_test::MailsvcTest {};

TEST_F(ClusterTest, SingleNodeIsNotInited) {
  ORVAMailNodeCluster cluster;
  EXPECT_FALSE(cluster.isClusterInited());
  EXPECT_FALSE(cluster.isClusterHealth(false));
  EXPECT_FALSE(cluster.isBlancerMaster());
  EXPECT_EQ(cluster.getHostIP(), "");
  EXPECT_EQ(cluster.getHostID(), "");
  Role role;
  // Setting this beforehand lets the zero sum below prove that nodeRoleGet clears fields it has no
  // data for.
  role.balancer = 9;
  ASSERT_TRUE(cluster.nodeRoleGet(role));
  EXPECT_EQ(role.member + role.healthy + role.reserved + role.balancer, 0);
  // A stale entry proves that listPeersIP empties the list before filling it.
  std::list<std::string> peers{"stale"};
  ASSERT_TRUE(cluster.listPeersIP(peers));
  EXPECT_TRUE(peers.empty());
  EXPECT_EQ(cluster.getPeersNum(), 0);
}

TEST_F(ClusterTest, StateComesFromTheStore) {
  ASSERT_EQ(BackendStore().Put("cluster/inited", "yes"), 0);
  ASSERT_EQ(BackendStore().Put("cluster/health", "yes"), 0);
  // The space after each '=' does not reach the values read below.
  WriteFile("node.conf", "host_id= node-b\nhost_ip= 10.0.0.2\nhost_if= eth1\n");
  ASSERT_EQ(BackendStore().Put("cluster/balancer", "node-b"), 0);
  ASSERT_EQ(BackendStore().Put("cluster/node/node-b", "10.0.0.2"), 0);
  ASSERT_EQ(BackendStore().Put("cluster/node/node-a", "10.0.0.1"), 0);
  ORVAMailNodeCluster cluster;
  EXPECT_TRUE(cluster.isClusterInited());
  EXPECT_TRUE(cluster.isClusterHealth(false));
  EXPECT_TRUE(cluster.isBlancerMaster());
  EXPECT_EQ(cluster.getHostIP(), "10.0.0.2");
  EXPECT_EQ(cluster.getHostID(), "node-b");
  EXPECT_EQ(cluster.getHostIF(), "eth1");
  EXPECT_EQ(cluster.idToIP("node-a"), "10.0.0.1");
  EXPECT_EQ(cluster.idToIP("node-z"), "");
  Role role;
  ASSERT_TRUE(cluster.nodeRoleGet(role));
  EXPECT_EQ(role.member, 1);
  EXPECT_EQ(role.healthy, 1);
  EXPECT_EQ(role.balancer, 1);
  std::list<std::string> peers;
  ASSERT_TRUE(cluster.listPeersIP(peers));
  // node-a's address comes first, although node-b's record was stored first.
  EXPECT_EQ(peers, (std::list<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(cluster.getPeersNum(), 2);

  // Another node is the balancer; the cluster turns unhealthy.
  ASSERT_EQ(BackendStore().Put("cluster/balancer", "node-a"), 0);
  ASSERT_EQ(BackendStore().Put("cluster/health", "no"), 0);
  // The same object, built before these writes, reports them, so the state is read per call rather
  // than kept from construction.
  EXPECT_FALSE(cluster.isBlancerMaster());
  EXPECT_FALSE(cluster.isClusterHealth(true));
  // Passing true to isClusterHealth logs the unhealthy state, which this expectation checks.
  EXPECT_TRUE(Logged("cluster is not healthy"));
  ASSERT_TRUE(cluster.nodeRoleGet(role));
  EXPECT_EQ(role.balancer, 0);
  EXPECT_EQ(role.healthy, 0);
}

TEST_F(ClusterTest, NodeMissingFromTheMapIsNoMember) {
  ASSERT_EQ(BackendStore().Put("cluster/inited", "yes"), 0);
  ASSERT_EQ(BackendStore().Put("cluster/node/node-a", "10.0.0.1"), 0);
  ORVAMailNodeCluster cluster;
  EXPECT_TRUE(cluster.isClusterInited()) << "a node without a host ID follows the cluster's mark";
  // node-c has no cluster/node record, so this node counts as not inited even though the cluster
  // is marked inited.
  WriteFile("node.conf", "host_id= node-c\n");
  EXPECT_FALSE(cluster.isClusterInited());
  // node-a is in the map, so the cluster's mark counts again.
  WriteFile("node.conf", "host_id= node-a\n");
  EXPECT_TRUE(cluster.isClusterInited());
}

TEST_F(ClusterTest, UnreadableStore) {
  // Points the store at a file in a folder that does not exist, so every store read fails.
  mailsvc::testing::SetStoreLocation(Path("no/such/backend.db"), mailsvc_test::kStoreOwner);
  ORVAMailNodeCluster cluster;
  Role role;
  // The role and peer queries report the failure, and isClusterInited gives false.
  EXPECT_FALSE(cluster.nodeRoleGet(role));
  std::list<std::string> peers;
  EXPECT_FALSE(cluster.listPeersIP(peers));
  EXPECT_FALSE(cluster.isClusterInited());
}

}  // namespace
