// orva_store_tool's command line: the command table, operand counts, the
// "--" rule, abbreviations and the usage text.
#include <map>

#include "tests/orva_store_tool/store_tool_test.h"

namespace store_tool_test {

// Every usage print must end with exactly this text, after a two-line banner that IsUsage skips
// without checking its words.
const char kUsage[] =
    "Orvanta BrevantServer backend Tool\n"
    "A command line tool for backend store operation.\n"
    "Usage: orva_store_tool [COMMAND] [OPTION] ...\n"
    "Available command: \n"
    "--help\n"
    "--setConfKeyVal [key] [val]\n"
    "--setDirectConfKeyVal [key] [val]\n"
    "--getTree [tree]\n"
    "--getConfKeyVal [key]\n"
    "--getLock [key] [hold timeout]\n"
    "--releaseLock [key]\n"
    "--removeTask [key]\n"
    "--setFile [key] [filePath]\n"
    "--syncFile [filePath] {callback script path} {argv1} {argv2} ...\n"
    "--uploadFile [key]\n"
    "--fileContentDump [key]\n"
    "--deleteFileByKey [key]\n"
    "--deleteFile [filePath]\n"
    "--forceDeleteFile [filePath]\n"
    "--setServSync [service] [hostID]\n"
    "--setServSyncDone [service] [hostID]\n"
    "--setServSyncTag [hostID] [tag]\n"
    "--setServSyncTagDone [hostID] [tag]\n"
    "--getAliveServ [service]\n"
    "--dumpServStatus [service]\n"
    "--isSyncing\n"
    "--suspendMailEventDispatcher\n"
    "--unSuspendMailEventDispatcher\n"
    "--isspendMailEventDispatcher\n"
    "--getMailDir [username]\n"
    "--getMasterBalancer\n"
    "--getHostID\n"
    "--getHostIP\n"
    "--getHostIPList\n"
    "--getHostIF\n"
    "--isIFStatic [interfaceName]\n"
    "--getBalancerIF\n"
    "--idToIP [hostID]\n"
    "--mappingRegen [newIP]\n"
    "--updateSelfMapping [newIP]\n"
    "--getPeersNum\n"
    "--listPeersIP\n"
    "--isBalancerMaster\n"
    "--isClusterInit\n"
    "--clusterCleanup\n"
    "--getActiveUserList\n"
    "--setVersion\n"
    "--checkEaiLocalPart <username>\n"
    "--getFullUsername <username>\n"
    "--getDomainIDList\n";

::testing::AssertionResult IsUsage(const std::string& out) {
  // The banner is the text up to the second line end, and both of its lines must be non-empty. For
  // "A\nB\n" + kUsage, first is 1 and second is 3, so the comparison starts at position 4.
  size_t first = out.find('\n');
  // When there is no first line end, second stays npos instead of searching from npos + 1, which
  // would wrap to 0.
  size_t second = first == std::string::npos ? first : out.find('\n', first + 1);
  if (second == std::string::npos || first == 0 || second == first + 1) {
    return ::testing::AssertionFailure() << "no two-line banner in [" << out.substr(0, 200) << "]";
  }
  if (out.substr(second + 1) != kUsage) {
    return ::testing::AssertionFailure() << "not the usage text: [" << out.substr(second + 1, 300) << "]";
  }
  return ::testing::AssertionSuccess();
}

// Defined outside the anonymous namespace, so the other test files' calls to Errors and
// LoggedError resolve to these.
std::vector<std::string> Errors(const RunResult& result) { return result.SyslogMessages(19); }

bool LoggedError(const RunResult& result, const std::string& text) {
  for (const std::string& message : Errors(result)) {
    // The whole text after the first space must match, not a part of it. A message with no space
    // never matches.
    size_t space = message.find(' ');
    if (space != std::string::npos && message.substr(space + 1) == text) return true;
  }
  return false;
}

namespace {

// Every command with the number of operands it is served with.
const std::map<std::string, int> kCommands = {
    {"help", 0},
    {"setConfKeyVal", 2},
    {"setDirectConfKeyVal", 2},
    {"getTree", 1},
    {"getConfKeyVal", 1},
    {"getLock", 2},
    {"releaseLock", 1},
    {"removeTask", 1},
    {"setFile", 2},
    {"syncFile", 1},
    {"uploadFile", 1},
    {"fileContentDump", 1},
    {"deleteFileByKey", 1},
    {"deleteFile", 1},
    {"forceDeleteFile", 1},
    {"getMailDir", 1},
    {"getActiveUserList", 0},
    {"setVersion", 0},
    {"checkEaiLocalPart", 1},
    {"getFullUsername", 1},
    {"getDomainIDList", 0},
    {"setServSync", 2},
    {"setServSyncDone", 2},
    {"setServSyncTag", 3},
    {"setServSyncTagDone", 3},
    {"getAliveServ", 1},
    {"dumpServStatus", 1},
    {"isSyncing", 0},
    {"suspendMailEventDispatcher", 0},
    {"unSuspendMailEventDispatcher", 0},
    {"isspendMailEventDispatcher", 0},
    {"getMasterBalancer", 0},
    {"getHostID", 0},
    {"getHostIP", 0},
    {"getHostIPList", 0},
    {"getHostIF", 0},
    {"isIFStatic", 1},
    {"getBalancerIF", 0},
    {"idToIP", 1},
    {"mappingRegen", 1},
    {"updateSelfMapping", 1},
    {"getPeersNum", 0},
    {"listPeersIP", 0},
    {"isBalancerMaster", 0},
    {"isClusterInit", 0},
    {"clusterCleanup", 0},
};

// Operands are w0, w1 and so on, except that getLock's second is "5", since its hold time must be
// a number of at least 1. For example, ("getLock", 3) gives --getLock w0 5 w2.
std::vector<std::string> Command(const std::string& name, int operands) {
  std::vector<std::string> args{"--" + name};
  for (int i = 0; i < operands; ++i) args.push_back(i == 1 && name == "getLock" ? "5" : "w" + std::to_string(i));
  return args;
}

using Dispatch = OneNode;

// help is skipped for the right count because its normal output is the usage text itself. A wrong
// count gives status 1 and usage with nothing logged: one more operand for every command, and one
// fewer where the count is above 0. For example, setServSyncTag is tried with 4 and with 2.
TEST_P(Dispatch, EveryCommandIsServedOnlyWithItsOperandCount) {
  // The count pins the table, so a command added to the tool must be added here too.
  ASSERT_EQ(kCommands.size(), 46u);
  for (const auto& command : kCommands) {
    const std::string& name = command.first;
    const int count = command.second;
    if (name != "help") {
      RunResult right = Tool(Command(name, count));
      EXPECT_EQ(right.out.find("Available command: "), std::string::npos) << name << " was not served";
      EXPECT_EQ(right.signal, 0) << name;
    }
    // syncFile and deleteFile take any number of words after the path.
    if (name == "syncFile" || name == "deleteFile") continue;
    std::vector<int> wrong_counts{count + 1};
    if (count > 0) wrong_counts.push_back(count - 1);
    for (int wrong : wrong_counts) {
      RunResult result = Tool(Command(name, wrong));
      EXPECT_EQ(result.exit_status, 1) << name << " with " << wrong;
      EXPECT_TRUE(IsUsage(result.out)) << name << " with " << wrong;
      EXPECT_TRUE(Errors(result).empty()) << name << " with " << wrong;
    }
  }
}

TEST_P(Dispatch, CommandLineForms) {
  // A word starting with -- after a command is an operand, not a second command: "--getHostID" is
  // stored as a key and read back below.
  ASSERT_EQ(Tool({"--setConfKeyVal", "--getHostID", "read as a key"}).exit_status, 0);
  // An empty err means standard error must stay empty. find("") always returns 0, so the first
  // check passes and the second enforces the emptiness.
  struct Case {
    std::vector<std::string> args;
    int status;
    bool usage;             // else out must be `out`
    const char* out;
    const char* err;        // standard error holds this
  } cases[] = {
      {{}, 1, true, "", ""},
      {{"--help"}, 1, true, "", ""},
      {{"--help", "x"}, 1, true, "", ""},
      {{"-getHostID"}, 1, true, "", "Invalid option."},
      {{"-help"}, 1, true, "", "Invalid option."},
      {{"getHostID"}, 1, true, "", "Invalid option."},
      {{"x", "--getHostID"}, 1, true, "", "Invalid option."},
      {{"--"}, 1, true, "", ""},
      {{"--nosuchcommand"}, 1, true, "", "orva_store_tool: unrecognized option '--nosuchcommand'"},
      {{"--getHost"}, 1, true, "", "orva_store_tool: option '--getHost' is ambiguous"},
      {{"--getHostID=x"}, 1, true, "", "orva_store_tool: option '--getHostID' doesn't allow an argument"},
      {{"--getHostID", "extra"}, 1, true, "", ""},
      {{"--getHostID"}, 0, false, "node-a", ""},
      {{"--getHostI", "x"}, 1, true, "", "orva_store_tool: option '--getHostI' is ambiguous"},
      {{"--getHostIPL"}, 0, false, "", ""},  // abbreviation of --getHostIPList; no nodes yet
      {{"--idTo", "node-a"}, 0, false, "", ""},
      {{"--getConfKeyVal", "--getHostID"}, 0, false, "read as a key", ""},
      {{"--setServSyncTag", "imap", "node-a"}, 1, true, "", ""},
      {{"--setServSyncTag", "imap", "node-a", "t", "x"}, 1, true, "", ""},
      {{"--setConfKeyVal", "a", "b", "c", "d"}, 1, true, "", ""},
  };
  // An abbreviation is served when it fits one command only: --getHostIPL and --idTo work, while
  // --getHost and --getHostI fit several and are refused.
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    RunResult result = Tool(c.args);
    EXPECT_EQ(result.exit_status, c.status) << shown;
    if (c.usage) {
      EXPECT_TRUE(IsUsage(result.out)) << shown;
    } else {
      EXPECT_EQ(result.out, c.out) << shown;
    }
    EXPECT_NE(result.err.find(c.err), std::string::npos) << shown << " stderr: " << result.err;
    if (!*c.err) {
      EXPECT_EQ(result.err, "") << shown;
    }
    // Dispatch and usage problems go to standard output and standard error only, never to the log.
    EXPECT_TRUE(Errors(result).empty()) << shown;
  }
  // "Invalid option." comes first and has no line end of its own.
  EXPECT_EQ(Tool({"-getHostID"}).err, "Invalid option.");
}

// Unlike a wrong operand count, a missing path passes dispatch. The command itself then fails and
// logs, with no usage text printed.
TEST_P(Dispatch, FileCommandsWithoutAPathAreLogged) {
  for (const char* command : {"--syncFile", "--deleteFile"}) {
    RunResult result = Tool({command});
    EXPECT_EQ(result.exit_status, 1) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_TRUE(LoggedError(result, "Error: filePath is empty")) << command;
  }
}

// Every dispatch test runs once per store engine.
INSTANTIATE_TEST_SUITE_P(Engines, Dispatch, ::testing::ValuesIn(orva::sandbox::StoreEngines()));

}  // namespace
}  // namespace store_tool_test
