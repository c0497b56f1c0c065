// orva_store_tool's commands on one node: what each prints (byte for byte,
// no line end added), its exit status and its log lines.
#include "common/package_paths.h"
#include "tests/orva_store_tool/store_tool_test.h"

namespace store_tool_test {
namespace {

using Commands = OneNode;

// The node's store made unusable: an engine nobody serves.
void BreakStore(ClusterWorlds& cluster) {
  // The node file is written whole, so host_id stays node-a and only the engine becomes one no
  // node can serve. ASSERT_EQ inside a void helper returns only from this helper on failure, so
  // the calling test carries on.
  ASSERT_EQ(cluster.node(0).WriteFile(orva::kNodeFile, "host_id= node-a\nstore_engine= none\n"), 0);
}

// Each set command stores a value that reads back byte for byte. A key that was never set fails
// quietly. Once the store is broken, both reads and writes end with status 1.
TEST_P(Commands, ConfigurationKeysAndTrees) {
  ASSERT_EQ(Tool({"--setConfKeyVal", "mail/relay", "smtp.example.com"}).exit_status, 0);
  // The value's spaces and inner quotes must come back unchanged from --getConfKeyVal below.
  ASSERT_EQ(Tool({"--setDirectConfKeyVal", "mail/limits/size", "10 MB \"max\""}).exit_status, 0);
  // mailx/other shares the text "mail" but not the "mail/" prefix, so --getTree conf/mail must
  // leave it out.
  ASSERT_EQ(Tool({"--setConfKeyVal", "mailx/other", "1"}).exit_status, 0);
  RunResult value = Tool({"--getConfKeyVal", "mail/limits/size"});
  EXPECT_EQ(value.exit_status, 0);
  EXPECT_EQ(value.out, "10 MB \"max\"");

  // Keys were set without a conf/ prefix but are read as the conf/mail tree, so the set commands
  // store under conf/. The printed keys are relative to conf/mail and come sorted: limits/size
  // before relay.
  RunResult tree = Tool({"--getTree", "conf/mail"});
  EXPECT_EQ(tree.exit_status, 0);
  // This is the only output here that ends with a line end. The inner quotes are escaped twice:
  // once by the JSON text and once more by the C++ literal.
  EXPECT_EQ(tree.out, "{\"limits/size\":\"10 MB \\\"max\\\"\",\"relay\":\"smtp.example.com\"}\n")
      << "jsoncpp's FastWriter text as it is";
  // A tree with no keys is not an error: it prints {} with no line end, unlike the non-empty tree
  // above.
  RunResult empty = Tool({"--getTree", "conf/nothing"});
  EXPECT_EQ(empty.exit_status, 0);
  EXPECT_EQ(empty.out, "{}");

  // A missing key differs from a broken store: status 1, but nothing printed and nothing logged.
  RunResult missing = Tool({"--getConfKeyVal", "never/set"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.syslog.empty());

  // From here on the store engine cannot be served, so every store call below fails.
  BreakStore(cluster_);
  RunResult broken = Tool({"--getTree", "conf/mail"});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_TRUE(LoggedError(broken, "Failed to getTree [conf/mail]"));
  EXPECT_EQ(Tool({"--setConfKeyVal", "k", "v"}).exit_status, 1);
}

// The steps run in order on one key, and each depends on the lock state the step before left. Hold
// times "30", "+30" and "-1" are taken. "0" gets its own message. Words, trailing text, empty text
// and a number too large to convert are all refused as invalid.
TEST_P(Commands, LocksAndTheirHoldTimeOut) {
  // logged is null when no error line may appear at all. Otherwise it is the exact text after the
  // first space of one error line.
  struct {
    std::vector<std::string> args;
    int status;
    const char* logged;
  } steps[] = {
      {{"--releaseLock", "job"}, 1, "Failed to release lock job"},
      {{"--getLock", "job", "30"}, 0, nullptr},
      {{"--getLock", "job", "30"}, 1, nullptr},
      {{"--releaseLock", "job"}, 0, nullptr},
      {{"--getLock", "job", "+30"}, 0, nullptr},
      {{"--releaseLock", "job"}, 0, nullptr},
      {{"--getLock", "job", "-1"}, 0, nullptr},  // the conversion wraps it: held for the longest time
      {{"--getLock", "job", "5"}, 1, nullptr},
      {{"--releaseLock", "job"}, 0, nullptr},
      {{"--getLock", "job", "0"}, 1, "lock [job] needs a key and a hold time-out of at least 1 s"},
      {{"--getLock", "job", "ten"}, 1, "Invalid hold timeout [ten] for lock job"},
      {{"--getLock", "job", "5s"}, 1, "Invalid hold timeout [5s] for lock job"},
      {{"--getLock", "job", ""}, 1, "Invalid hold timeout [] for lock job"},
      {{"--getLock", "job", "99999999999999999999999"}, 1, "Invalid hold timeout [99999999999999999999999] for lock job"},
  };
  for (const auto& step : steps) {
    // Brackets around each argument keep an empty operand visible in failure messages, e.g.
    // [--getLock][job][].
    std::string shown;
    for (const std::string& arg : step.args) shown += "[" + arg + "]";
    RunResult result = Tool(step.args);
    EXPECT_EQ(result.exit_status, step.status) << shown;
    // Every step, the overflowing number included, must end by exiting rather than by a signal.
    EXPECT_EQ(result.signal, 0) << shown << ": an orderly end, no abort";
    EXPECT_EQ(result.out, "") << shown;
    if (step.logged) {
      EXPECT_TRUE(LoggedError(result, step.logged)) << shown;
    } else {
      EXPECT_TRUE(Errors(result).empty()) << shown;
    }
  }
}

// --removeTask takes a bare task name and acts on task/<host id>/<name>, so the host id must be
// readable from the node file.
TEST_P(Commands, TasksOfThisNode) {
  cluster_.Put("task/node-a/reindex", "x");
  // No task named other exists, so removal fails with status 1 and logs.
  RunResult missing = Tool({"--removeTask", "other"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_TRUE(LoggedError(missing, "Failed to remove task other"));
  EXPECT_EQ(Tool({"--removeTask", "reindex"}).exit_status, 0);
  std::string value;
  // After removal Get gives -2 here, while below it gives 0 for a key still present.
  EXPECT_EQ(cluster_.Get("task/node-a/reindex", &value), -2);

  // An empty NodeIdentity leaves the node with no host id. The tool fails with exactly one error
  // before touching the store, so task/node-a/again survives.
  ASSERT_EQ(cluster_.WriteNodeFile(0, NodeIdentity{}), 0);
  cluster_.Put("task/node-a/again", "x");
  RunResult no_id = Tool({"--removeTask", "again"});
  EXPECT_EQ(no_id.exit_status, 1);
  EXPECT_TRUE(LoggedError(no_id, "Failed to get hostID"));
  EXPECT_EQ(Errors(no_id).size(), 1u) << "the task operation is never called";
  EXPECT_EQ(cluster_.Get("task/node-a/again", &value), 0);
}

TEST_P(Commands, AccountsAndDomains) {
  orva::sandbox::World& world = cluster_.node(0);
  // The mail folder checked below ends with 1025, the first number given here.
  ASSERT_EQ(world.AddUser("alice", 1025, 100), 0);
  ASSERT_EQ(world.AddUser("bob@example.com", 1026, 100), 0);
  // Entries are put with 1026 first, yet the list prints alice then bob, one name per line, with a
  // line end after the last.
  cluster_.Put("active_user/1026", "bob@example.com");
  cluster_.Put("active_user/1025", "alice");
  RunResult users = Tool({"--getActiveUserList"});
  EXPECT_EQ(users.exit_status, 0);
  EXPECT_EQ(users.out, "alice\nbob@example.com\n");

  // The mail folder path is printed with no line end.
  RunResult maildir = Tool({"--getMailDir", "alice"});
  EXPECT_EQ(maildir.exit_status, 0);
  EXPECT_EQ(maildir.out, "/var/packages/Brevant-Server/target/var/mail/1025");
  RunResult no_user = Tool({"--getMailDir", "nobody-here"});
  EXPECT_EQ(no_user.exit_status, 1);
  EXPECT_EQ(no_user.out, "");
  EXPECT_TRUE(LoggedError(no_user, "Failed to getMailDir of [nobody-here]"));

  // Non-ASCII letters pass. A space, a leading dot, the byte 0xff (which never occurs in UTF-8)
  // and the empty name all fail with status 1.
  for (const char* valid : {"alice", "用户.名", "δοκιμή"}) EXPECT_EQ(Tool({"--checkEaiLocalPart", valid}).exit_status, 0) << valid;
  for (const char* invalid : {"a b", ".a", "a\xff", ""}) EXPECT_EQ(Tool({"--checkEaiLocalPart", invalid}).exit_status, 1) << invalid;

  EXPECT_EQ(Tool({"--getDomainIDList"}).out, "") << "no domains";
  // Ids are put as 12, 1, 3 and print as "1 3 12". That is numeric order, since text order would
  // put 12 before 3, with single spaces and no line end.
  cluster_.Put("domain/12", "c.example");
  cluster_.Put("domain/1", "a.example");
  cluster_.Put("domain/3", "b.example");
  RunResult ids = Tool({"--getDomainIDList"});
  EXPECT_EQ(ids.exit_status, 0);
  EXPECT_EQ(ids.out, "1 3 12");

  EXPECT_EQ(Tool({"--getFullUsername", "alice"}).out, "alice");
  Tool({"--setConfKeyVal", "account_type", "ldap"});
  EXPECT_EQ(Tool({"--getFullUsername", "bob"}).out, "bob@example.com");
  Tool({"--setConfKeyVal", "account_type", "win"});
  Tool({"--setConfKeyVal", "win_domain_short_name", "CORP"});
  RunResult full = Tool({"--getFullUsername", "carol"});
  EXPECT_EQ(full.exit_status, 0);
  EXPECT_EQ(full.out, "CORP\\carol");

  // Only a non-empty brevant_server_version is required, not any particular value.
  ASSERT_EQ(Tool({"--setVersion"}).exit_status, 0);
  EXPECT_NE(Tool({"--getConfKeyVal", "brevant_server_version"}).out, "");

  // Settings that do not load: the name comes back unchanged, with status 1.
  cluster_.Put("conf/message_limit", "not a number");
  // The name is still printed despite the load failure. No logged error may begin with the tool's
  // own name.
  RunResult unloaded = Tool({"--getFullUsername", "carol"});
  EXPECT_EQ(unloaded.exit_status, 1);
  EXPECT_EQ(unloaded.out, "carol");
  // rfind(prefix, 0) searches only at position 0, so a result other than 0 means the line does not
  // start with the prefix.
  for (const std::string& line : Errors(unloaded)) EXPECT_NE(line.rfind("orva_store_tool:", 0), 0u) << line;
  // The domain id list needs the same settings, so it fails outright and prints nothing.
  RunResult no_ids = Tool({"--getDomainIDList"});
  EXPECT_EQ(no_ids.exit_status, 1);
  EXPECT_EQ(no_ids.out, "");
  EXPECT_TRUE(LoggedError(no_ids, "Failed to smtpConf.LoadSettings()"));

  BreakStore(cluster_);
  RunResult broken = Tool({"--getActiveUserList"});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_TRUE(LoggedError(broken, "GetResultActivatedUserList fail."));
  RunResult version = Tool({"--setVersion"});
  EXPECT_EQ(version.exit_status, 1);
  EXPECT_TRUE(LoggedError(version, "SetBrevantServerVersion fail"));
}

// Marks go to the store per service and host, and the other commands read them back. A host marked
// by --setServSync shows 0 in the dump and one marked done shows 1. Only the latter counts as
// alive.
TEST_P(Commands, ServiceMarksAndStatus) {
  RunResult none = Tool({"--dumpServStatus", "imap"});
  EXPECT_EQ(none.exit_status, 0);
  // With no marks, the dump prints the JSON null followed by two line ends.
  EXPECT_EQ(none.out, "null\n\n");
  EXPECT_EQ(Tool({"--isSyncing"}).exit_status, 1);
  RunResult nowhere = Tool({"--getAliveServ", "imap"});
  EXPECT_EQ(nowhere.exit_status, 1);
  EXPECT_EQ(nowhere.out, "");
  EXPECT_TRUE(nowhere.syslog.empty());

  // node-a marked syncing is enough for --isSyncing to succeed.
  EXPECT_EQ(Tool({"--setServSync", "imap", "node-a"}).exit_status, 0);
  EXPECT_EQ(Tool({"--isSyncing"}).exit_status, 0);
  EXPECT_EQ(Tool({"--setServSyncDone", "imap", "node-b"}).exit_status, 0);
  // The tag commands take service, host and tag. Once done, the mark is stored as "done" under
  // service_sync/<service>/<host>/tag/<tag>.
  EXPECT_EQ(Tool({"--setServSyncTag", "smtp", "node-a", "conf"}).exit_status, 0);
  EXPECT_EQ(Tool({"--setServSyncTagDone", "smtp", "node-a", "conf"}).exit_status, 0);
  std::string mark;
  ASSERT_EQ(cluster_.Get("service_sync/smtp/node-a/tag/conf", &mark), 0);
  EXPECT_EQ(mark, "done");

  RunResult dump = Tool({"--dumpServStatus", "imap"});
  EXPECT_EQ(dump.exit_status, 0);
  // Styled JSON with three-space indents: node-a 0 from --setServSync, node-b 1 from
  // --setServSyncDone.
  EXPECT_EQ(dump.out, "{\n   \"node-a\" : 0,\n   \"node-b\" : 1\n}\n\n");
  RunResult alive = Tool({"--getAliveServ", "imap"});
  EXPECT_EQ(alive.exit_status, 0);
  // Only node-b, the host marked done, is reported alive, with no line end.
  EXPECT_EQ(alive.out, "node-b");

  // An empty host or an empty tag is refused with exactly one error, before anything is written.
  // The pop dump below shows no mark was left.
  for (const char* command : {"--setServSyncTag", "--setServSyncTagDone"}) {
    for (const auto& operands : std::vector<std::pair<std::string, std::string>>{{"", "t"}, {"node-a", ""}}) {
      RunResult refused = Tool({command, "pop", operands.first, operands.second});
      EXPECT_EQ(refused.exit_status, 1) << command;
      EXPECT_EQ(Errors(refused).size(), 1u) << command;
      EXPECT_TRUE(LoggedError(refused, "Failed to setServiceSync id or tag is empty")) << command;
    }
  }
  EXPECT_EQ(Tool({"--dumpServStatus", "pop"}).out, "null\n\n") << "nothing was marked";
  EXPECT_EQ(Tool({"--setServSync", "imap", ""}).exit_status, 1);

  BreakStore(cluster_);
  RunResult broken = Tool({"--dumpServStatus", "imap"});
  // A broken store gives the same output as no marks at all, and status 0.
  EXPECT_EQ(broken.exit_status, 0) << "the dump cannot fail";
  EXPECT_EQ(broken.out, "null\n\n");
}

// --isspendMailEventDispatcher exits 0 while suspended and 1 otherwise, so the steps alternate 1,
// 0, 1.
TEST_P(Commands, DispatcherSwitch) {
  EXPECT_EQ(Tool({"--isspendMailEventDispatcher"}).exit_status, 1);
  EXPECT_EQ(Tool({"--suspendMailEventDispatcher"}).exit_status, 0);
  EXPECT_EQ(Tool({"--isspendMailEventDispatcher"}).exit_status, 0);
  EXPECT_EQ(Tool({"--unSuspendMailEventDispatcher"}).exit_status, 0);
  EXPECT_EQ(Tool({"--isspendMailEventDispatcher"}).exit_status, 1);
  BreakStore(cluster_);
  EXPECT_EQ(Tool({"--suspendMailEventDispatcher"}).exit_status, 0) << "its result is not used";
}

TEST_P(Commands, HostBalancerAndAddresses) {
  struct {
    std::vector<std::string> args;
    int status;
    const char* out;
  } before[] = {
      {{"--getHostID"}, 0, "node-a"},
      {{"--getHostIP"}, 0, "10.0.0.1"},
      {{"--getHostIF"}, 0, "eth0"},
      {{"--getBalancerIF"}, 0, ""},
      {{"--isIFStatic", "eth0"}, 0, ""},
      {{"--isIFStatic", "eth1"}, 1, ""},
      {{"--getHostIPList"}, 0, ""},
      {{"--listPeersIP"}, 0, ""},
      {{"--getPeersNum"}, 0, "0"},
      {{"--isClusterInit"}, 1, ""},
      {{"--isBalancerMaster"}, 1, ""},
      {{"--idToIP", "node-a"}, 0, ""},
  };
  // c.args[0] names the command in failure messages.
  for (const auto& c : before) {
    RunResult result = Tool(c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.args[0];
    EXPECT_EQ(result.out, c.out) << c.args[0];
  }
  // With no cluster/balancer key the master balancer cannot be read, so status 1 and an error are
  // logged.
  RunResult no_balancer = Tool({"--getMasterBalancer"});
  EXPECT_EQ(no_balancer.exit_status, 1);
  EXPECT_TRUE(LoggedError(no_balancer, "Failed to gClusterAPI.getMasterBalancer()"));

  cluster_.Put("cluster/inited", "yes");
  cluster_.Put("cluster/balancer", "node-a");
  cluster_.Put("cluster/balancer_if", "bond0");
  cluster_.Put("cluster/node/node-c", "10.0.0.3");
  EXPECT_EQ(Tool({"--mappingRegen", "10.0.0.3"}).exit_status, 1) << "node-c's address";
  EXPECT_EQ(Tool({"--updateSelfMapping", "not-an-ip"}).exit_status, 1);
  EXPECT_EQ(Tool({"--updateSelfMapping", "10.0.0.9"}).exit_status, 0);
  EXPECT_EQ(Tool({"--mappingRegen", "10.0.0.1"}).exit_status, 0);
  // The peer count of 2 includes this node, which is the balancer because cluster/balancer names
  // node-a.
  struct {
    std::vector<std::string> args;
    int status;
    const char* out;
  } after[] = {
      {{"--getHostIP"}, 0, "10.0.0.1"},
      {{"--getHostIPList"}, 0, "10.0.0.1 10.0.0.3"},
      {{"--listPeersIP"}, 0, "10.0.0.1 10.0.0.3"},
      {{"--getPeersNum"}, 0, "2"},
      {{"--idToIP", "node-c"}, 0, "10.0.0.3"},
      {{"--getMasterBalancer"}, 0, "node-a"},
      {{"--getBalancerIF"}, 0, "bond0"},
      {{"--isClusterInit"}, 0, ""},
      {{"--isBalancerMaster"}, 0, ""},
  };
  for (const auto& c : after) {
    RunResult result = Tool(c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.args[0];
    EXPECT_EQ(result.out, c.out) << c.args[0];
  }

  // The cleanup notice goes to the error log even when cleanup succeeds. Afterwards the cluster is
  // no longer initialised and only node-c's address remains.
  RunResult cleanup = Tool({"--clusterCleanup"});
  EXPECT_EQ(cleanup.exit_status, 0);
  EXPECT_TRUE(LoggedError(cleanup, "Remove node so cleanup environment..."));
  EXPECT_EQ(Tool({"--isClusterInit"}).exit_status, 1);
  EXPECT_EQ(Tool({"--getHostIPList"}).out, "10.0.0.3");

  BreakStore(cluster_);
  for (const char* list : {"--getHostIPList", "--listPeersIP"}) {
    RunResult broken = Tool({list});
    // These two lists end with status 255 on a broken store, where other commands give 1.
    EXPECT_EQ(broken.exit_status, 255) << list;
    EXPECT_EQ(broken.out, "") << list;
    for (const std::string& line : Errors(broken)) EXPECT_NE(line.rfind("orva_store_tool:", 0), 0u) << line;
  }
  // Without a host id, cleanup fails but logs the same notice first.
  ASSERT_EQ(cluster_.WriteNodeFile(0, NodeIdentity{}), 0);
  RunResult failed = Tool({"--clusterCleanup"});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_TRUE(LoggedError(failed, "Remove node so cleanup environment...")) << "logged even when it fails";
}

// Every test above runs once per engine from StoreEngines().
INSTANTIATE_TEST_SUITE_P(Engines, Commands, ::testing::ValuesIn(orva::sandbox::StoreEngines()));

}  // namespace
}  // namespace store_tool_test
