// orva_store_tool: the command-line face of the package's backend store
// (configuration keys and trees, cluster-wide locks and tasks, files kept in
// step across the mail nodes) and of the mail-node cluster. One command per
// run; each makes one call into the mail-service library.
//
//   orva_store_tool --COMMAND [OPERAND] ...      (46 commands, see Usage())
//
// Results meant for scripts go to standard output exactly as the library
// gives them, with no line end added; failures go to the package log and the
// exit status only.
//
// Exit status: 0 on success (yes for a yes/no query); 1 on failure (no for a
// yes/no query), on every usage error and for --help; 255 when
// --getHostIPList or --listPeersIP cannot obtain its list.
#include <getopt.h>
#include <jsoncpp/json/json.h>
#include <stdio.h>
#include <string.h>

#include <boost/lexical_cast.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/mailsvc/active_users.h"
#include "common/mailsvc/alive_service.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/full_username.h"
#include "common/mailsvc/mail_address.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/version.h"
#include "common/platform/olibc_proc.h"

namespace {

using ORVA::BREVANT_SERVER::ORVAMailNodeCluster;
using ORVA::BREVANT_SERVER::ServStatus;

// The process-wide cluster object, made before the command line is read.
ORVAMailNodeCluster gClusterAPI;

// Codes that the option table stores into gCommand. CMD_HELP has no case in any dispatcher, so it
// ends in Usage, and so does an unrecognised option.
enum Command {
  CMD_HELP,
  CMD_SET_CONF_KEY_VAL,
  CMD_SET_DIRECT_CONF_KEY_VAL,
  CMD_GET_TREE,
  CMD_GET_CONF_KEY_VAL,
  CMD_GET_LOCK,
  CMD_RELEASE_LOCK,
  CMD_REMOVE_TASK,
  CMD_SET_FILE,
  CMD_SYNC_FILE,
  CMD_UPLOAD_FILE,
  CMD_FILE_CONTENT_DUMP,
  CMD_DELETE_FILE_BY_KEY,
  CMD_DELETE_FILE,
  CMD_FORCE_DELETE_FILE,
  CMD_GET_MAIL_DIR,
  CMD_GET_ACTIVE_USER_LIST,
  CMD_SET_VERSION,
  CMD_CHECK_EAI_LOCAL_PART,
  CMD_GET_FULL_USERNAME,
  CMD_GET_DOMAIN_ID_LIST,
  CMD_SET_SERV_SYNC,
  CMD_SET_SERV_SYNC_DONE,
  CMD_SET_SERV_SYNC_TAG,
  CMD_SET_SERV_SYNC_TAG_DONE,
  CMD_GET_ALIVE_SERV,
  CMD_DUMP_SERV_STATUS,
  CMD_IS_SYNCING,
  CMD_SUSPEND_MAIL_EVENT_DISPATCHER,
  CMD_UNSUSPEND_MAIL_EVENT_DISPATCHER,
  CMD_IS_SUSPEND_MAIL_EVENT_DISPATCHER,
  CMD_GET_MASTER_BALANCER,
  CMD_GET_HOST_ID,
  CMD_GET_HOST_IP,
  CMD_GET_HOST_IP_LIST,
  CMD_GET_HOST_IF,
  CMD_IS_IF_STATIC,
  CMD_GET_BALANCER_IF,
  CMD_ID_TO_IP,
  CMD_MAPPING_REGEN,
  CMD_UPDATE_SELF_MAPPING,
  CMD_GET_PEERS_NUM,
  CMD_LIST_PEERS_IP,
  CMD_IS_BALANCER_MASTER,
  CMD_IS_CLUSTER_INIT,
  CMD_CLUSTER_CLEANUP,
};

// The selected command: help until the parser recognises an option.
int gCommand = CMD_HELP;

// Every entry is no_argument with a flag pointer, so getopt_long_only writes the entry's code into
// gCommand instead of returning a letter. It also accepts an unambiguous prefix, e.g. --getHostIPL
// for getHostIPList. The all-null entry ends the table.
const struct option kCommands[] = {
    {"help", no_argument, &gCommand, CMD_HELP},
    {"setConfKeyVal", no_argument, &gCommand, CMD_SET_CONF_KEY_VAL},
    {"setDirectConfKeyVal", no_argument, &gCommand, CMD_SET_DIRECT_CONF_KEY_VAL},
    {"getTree", no_argument, &gCommand, CMD_GET_TREE},
    {"getConfKeyVal", no_argument, &gCommand, CMD_GET_CONF_KEY_VAL},
    {"getLock", no_argument, &gCommand, CMD_GET_LOCK},
    {"releaseLock", no_argument, &gCommand, CMD_RELEASE_LOCK},
    {"removeTask", no_argument, &gCommand, CMD_REMOVE_TASK},
    {"setFile", no_argument, &gCommand, CMD_SET_FILE},
    {"syncFile", no_argument, &gCommand, CMD_SYNC_FILE},
    {"uploadFile", no_argument, &gCommand, CMD_UPLOAD_FILE},
    {"fileContentDump", no_argument, &gCommand, CMD_FILE_CONTENT_DUMP},
    {"deleteFileByKey", no_argument, &gCommand, CMD_DELETE_FILE_BY_KEY},
    {"deleteFile", no_argument, &gCommand, CMD_DELETE_FILE},
    {"forceDeleteFile", no_argument, &gCommand, CMD_FORCE_DELETE_FILE},
    {"getMailDir", no_argument, &gCommand, CMD_GET_MAIL_DIR},
    {"getActiveUserList", no_argument, &gCommand, CMD_GET_ACTIVE_USER_LIST},
    {"setVersion", no_argument, &gCommand, CMD_SET_VERSION},
    {"checkEaiLocalPart", no_argument, &gCommand, CMD_CHECK_EAI_LOCAL_PART},
    {"getFullUsername", no_argument, &gCommand, CMD_GET_FULL_USERNAME},
    {"getDomainIDList", no_argument, &gCommand, CMD_GET_DOMAIN_ID_LIST},
    {"setServSync", no_argument, &gCommand, CMD_SET_SERV_SYNC},
    {"setServSyncDone", no_argument, &gCommand, CMD_SET_SERV_SYNC_DONE},
    {"setServSyncTag", no_argument, &gCommand, CMD_SET_SERV_SYNC_TAG},
    {"setServSyncTagDone", no_argument, &gCommand, CMD_SET_SERV_SYNC_TAG_DONE},
    {"getAliveServ", no_argument, &gCommand, CMD_GET_ALIVE_SERV},
    {"dumpServStatus", no_argument, &gCommand, CMD_DUMP_SERV_STATUS},
    {"isSyncing", no_argument, &gCommand, CMD_IS_SYNCING},
    {"suspendMailEventDispatcher", no_argument, &gCommand, CMD_SUSPEND_MAIL_EVENT_DISPATCHER},
    {"unSuspendMailEventDispatcher", no_argument, &gCommand, CMD_UNSUSPEND_MAIL_EVENT_DISPATCHER},
    {"isspendMailEventDispatcher", no_argument, &gCommand, CMD_IS_SUSPEND_MAIL_EVENT_DISPATCHER},
    {"getMasterBalancer", no_argument, &gCommand, CMD_GET_MASTER_BALANCER},
    {"getHostID", no_argument, &gCommand, CMD_GET_HOST_ID},
    {"getHostIP", no_argument, &gCommand, CMD_GET_HOST_IP},
    {"getHostIPList", no_argument, &gCommand, CMD_GET_HOST_IP_LIST},
    {"getHostIF", no_argument, &gCommand, CMD_GET_HOST_IF},
    {"isIFStatic", no_argument, &gCommand, CMD_IS_IF_STATIC},
    {"getBalancerIF", no_argument, &gCommand, CMD_GET_BALANCER_IF},
    {"idToIP", no_argument, &gCommand, CMD_ID_TO_IP},
    {"mappingRegen", no_argument, &gCommand, CMD_MAPPING_REGEN},
    {"updateSelfMapping", no_argument, &gCommand, CMD_UPDATE_SELF_MAPPING},
    {"getPeersNum", no_argument, &gCommand, CMD_GET_PEERS_NUM},
    {"listPeersIP", no_argument, &gCommand, CMD_LIST_PEERS_IP},
    {"isBalancerMaster", no_argument, &gCommand, CMD_IS_BALANCER_MASTER},
    {"isClusterInit", no_argument, &gCommand, CMD_IS_CLUSTER_INIT},
    {"clusterCleanup", no_argument, &gCommand, CMD_CLUSTER_CLEANUP},
    {nullptr, 0, nullptr, 0},
};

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

// Banner and usage text; the status of every usage error and of --help.
int Usage() {
  OLIBCCopyright();
  fputs(kUsage, stdout);
  return 1;
}

// Writes text to standard output byte for byte, with no line end added.
void Print(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

// Shell truth: a true answer exits 0 and a false one exits 1.
int YesNo(bool answer) { return answer ? 0 : 1; }

// For library calls that return bool: true is success, giving 0.
int Status(bool ok) { return ok ? 0 : 1; }

// The store key of a synchronised file: "sync_file-" and the path with every
// "/" made "_".
std::string FileKey(const std::string& path) {
  // "/etc/postfix/main.cf" gives "sync_file-_etc_postfix_main.cf". --syncFile, --deleteFile and
  // --forceDeleteFile all derive their key this way, so one path reaches the same store entry.
  std::string key = "sync_file-" + path;
  for (char& c : key) {
    if (c == '/') c = '_';
  }
  return key;
}

// --syncFile and --deleteFile, served before the operand count is checked.
int ServeFileCommand(int command, char** operands, int count) {
  // Without a path both commands fail with 1 rather than showing Usage.
  if (count < 1) {
    MAILLOG(LOG_ERROR_LEVEL, "Error: filePath is empty");
    return 1;
  }
  const std::string path = operands[0];
  // Any words after the path are ignored here, and the second argument is empty, unlike
  // --forceDeleteFile, which passes the path.
  if (command == CMD_DELETE_FILE) return Status(gClusterAPI.deleteFile(FileKey(path), ""));
  // The words after the path: the callback and its arguments, or nothing.
  std::vector<char*> callback(operands + 1, operands + count);
  callback.push_back(nullptr);
  // With only the path, nullptr goes in place of the callback; the vector lives until setFile
  // returns.
  return Status(gClusterAPI.setFile(FileKey(path), path, count > 1 ? callback.data() : nullptr));
}

// -1 from here becomes main's result and so exit status 255. On success the addresses are joined
// by single spaces with no trailing space.
int PrintAddressList(bool ok, const std::list<std::string>& addresses) {
  if (!ok) return -1;
  std::string joined;
  for (const std::string& address : addresses) {
    if (!joined.empty()) joined += ' ';
    joined += address;
  }
  Print(joined);
  return 0;
}

// Commands without operands. A command that needs operands but was given none falls to default and
// gets Usage.
int ServeNoOperand(int command) {
  switch (command) {
    case CMD_SUSPEND_MAIL_EVENT_DISPATCHER:
      gClusterAPI.suspendMailEventDispatcher();
      return 0;
    case CMD_UNSUSPEND_MAIL_EVENT_DISPATCHER:
      gClusterAPI.unSuspendMailEventDispatcher();
      return 0;
    // The cluster object is stopped before clusterCleanup runs, and only clusterCleanup's result
    // decides the exit status.
    case CMD_CLUSTER_CLEANUP:
      MAILLOG(LOG_ERROR_LEVEL, "Remove node so cleanup environment...");
      gClusterAPI.stop();
      return Status(gClusterAPI.clusterCleanup());
    case CMD_GET_ACTIVE_USER_LIST: {
      std::vector<std::string> users;
      if (GetResultActivatedUserList(users) < 0) {
        MAILLOG(LOG_ERROR_LEVEL, "GetResultActivatedUserList fail.");
        return 1;
      }
      // Unlike the other printers, each user name ends with its own line end.
      for (const std::string& user : users) Print(user + "\n");
      return 0;
    }
    case CMD_SET_VERSION:
      if (BrevantServerVersion::SetBrevantServerVersion() < 0) {
        MAILLOG(LOG_ERROR_LEVEL, "SetBrevantServerVersion fail");
        return 1;
      }
      return 0;
    case CMD_IS_SYNCING:
      return YesNo(gClusterAPI.isClusterSyncing());
    case CMD_IS_SUSPEND_MAIL_EVENT_DISPATCHER:
      return YesNo(gClusterAPI.isSuspendMailEventDispatcher());
    case CMD_GET_MASTER_BALANCER: {
      std::string balancer;
      if (!gClusterAPI.getMasterBalancer(balancer)) {
        MAILLOG(LOG_ERROR_LEVEL, "Failed to gClusterAPI.getMasterBalancer()");
        return 1;
      }
      Print(balancer);
      return 0;
    }
    case CMD_GET_HOST_ID:
      Print(gClusterAPI.getHostID());
      return 0;
    case CMD_GET_HOST_IP:
      Print(gClusterAPI.getHostIP());
      return 0;
    case CMD_GET_HOST_IF:
      Print(gClusterAPI.getHostIF());
      return 0;
    case CMD_GET_BALANCER_IF:
      Print(gClusterAPI.getBalancerIF());
      return 0;
    case CMD_IS_BALANCER_MASTER:
      return YesNo(gClusterAPI.isBlancerMaster());
    case CMD_IS_CLUSTER_INIT:
      return YesNo(gClusterAPI.isClusterInited());
    case CMD_GET_HOST_IP_LIST: {
      std::list<std::string> addresses;
      bool ok = gClusterAPI.getNodeIPList(addresses);
      return PrintAddressList(ok, addresses);
    }
    case CMD_LIST_PEERS_IP: {
      std::list<std::string> addresses;
      bool ok = gClusterAPI.listPeersIP(addresses);
      return PrintAddressList(ok, addresses);
    }
    case CMD_GET_PEERS_NUM:
      // The count is printed in decimal with no line end.
      Print(std::to_string(gClusterAPI.getPeersNum()));
      return 0;
    case CMD_GET_DOMAIN_ID_LIST: {
      Postfix smtpConf;
      if (smtpConf.LoadSettings() < 0) {
        MAILLOG(LOG_ERROR_LEVEL, "Failed to smtpConf.LoadSettings()");
        return 1;
      }
      std::string ids;
      // The ids are the map's keys, joined by single spaces in the map's iteration order. An empty
      // map prints nothing and still exits 0.
      for (const auto& domain : smtpConf.GetMultiDomainMap()) {
        if (!ids.empty()) ids += ' ';
        ids += std::to_string(domain.first);
      }
      Print(ids);
      return 0;
    }
    default:
      return Usage();
  }
}

// Commands with exactly one operand; any other command given one word gets Usage.
int ServeOneOperand(int command, const std::string& operand) {
  switch (command) {
    case CMD_RELEASE_LOCK:
      if (!gClusterAPI.releaseLock(operand)) {
        MAILLOG(LOG_ERROR_LEVEL, "Failed to release lock %s", operand.c_str());
        return 1;
      }
      return 0;
    case CMD_REMOVE_TASK: {
      // The task is removed under this node's host id, and an empty id stops the command with 1
      // before taskRemove is called.
      const std::string host_id = gClusterAPI.getHostID();
      if (host_id.empty()) {
        MAILLOG(LOG_ERROR_LEVEL, "Failed to get hostID");
        return 1;
      }
      if (!gClusterAPI.taskRemove(host_id, operand, false, false)) {
        MAILLOG(LOG_ERROR_LEVEL, "Failed to remove task %s", operand.c_str());
        return 1;
      }
      return 0;
    }
    case CMD_UPLOAD_FILE:
      return Status(gClusterAPI.setFileSender(operand));
    case CMD_FILE_CONTENT_DUMP:
      return Status(gClusterAPI.setFileReceiver(operand));
    case CMD_FORCE_DELETE_FILE:
      // Same key as --deleteFile, but the path goes in as the second argument instead of an empty
      // string.
      return Status(gClusterAPI.deleteFile(FileKey(operand), operand));
    case CMD_DELETE_FILE_BY_KEY:
      // The operand is used as the store key as given, without FileKey.
      return Status(gClusterAPI.deleteFile(operand, ""));
    case CMD_MAPPING_REGEN:
      return Status(gClusterAPI.idIpMapRegen(operand, false));
    case CMD_UPDATE_SELF_MAPPING:
      return Status(gClusterAPI.updateSelfIdIpMap(operand));
    case CMD_GET_TREE: {
      Json::Value tree;
      if (!gClusterAPI.getTree(operand, tree)) {
        MAILLOG(LOG_ERROR_LEVEL, "Failed to getTree [%s]", operand.c_str());
        return 1;
      }
      // An empty tree prints "{}"; otherwise FastWriter's compact JSON is printed, which ends in a
      // line end of its own.
      Print(tree.empty() ? "{}" : Json::FastWriter().write(tree));
      return 0;
    }
    case CMD_GET_CONF_KEY_VAL: {
      std::string value;
      // A failure here, as with aliveServiceGet below, exits 1 without a log line from this tool.
      if (mailConfGet(operand, value) < 0) return 1;
      Print(value);
      return 0;
    }
    case CMD_GET_ALIVE_SERV: {
      std::string where;
      if (aliveServiceGet(operand, where) < 0) return 1;
      Print(where);
      return 0;
    }
    case CMD_GET_MAIL_DIR: {
      std::string path;
      if (mailDirPathGet(operand, path) < 0) {
        MAILLOG(LOG_ERROR_LEVEL, "Failed to getMailDir of [%s]", operand.c_str());
        return 1;
      }
      Print(path);
      return 0;
    }
    case CMD_ID_TO_IP:
      Print(gClusterAPI.idToIP(operand));
      return 0;
    case CMD_DUMP_SERV_STATUS: {
      std::map<std::string, ServStatus> status;
      // getService's result is not checked. With no entries, dump stays a null value and is still
      // printed, with exit 0. Each status is stored as its integer value.
      gClusterAPI.getService(operand, status);
      Json::Value dump;
      for (const auto& entry : status) dump[entry.first] = static_cast<int>(entry.second);
      Print(Json::StyledWriter().write(dump) + "\n");
      return 0;
    }
    case CMD_IS_IF_STATIC:
      return YesNo(gClusterAPI.isIFStatic(operand));
    case CMD_CHECK_EAI_LOCAL_PART:
      return YesNo(ORVA::BREVANT_SERVER::IsValidEaiLocalPart(operand));
    case CMD_GET_FULL_USERNAME: {
      Postfix smtpConf;
      if (smtpConf.LoadSettings() < 0) {
        // When the settings cannot be loaded, the name is echoed unchanged, so a caller still
        // reads a name and tells the case apart by exit status 1.
        Print(operand);
        return 1;
      }
      Print(getFullUsername(smtpConf, operand, false));
      return 0;
    }
    default:
      return Usage();
  }
}

// Reached only when exactly two words follow the option.
int ServeTwoOperands(int command, const std::string& first, const std::string& second) {
  switch (command) {
    case CMD_SET_CONF_KEY_VAL:
      // The two set commands differ only in mailConfSet's third argument, and a negative result
      // means failure.
      return Status(mailConfSet(first, second, true, 0) >= 0);
    case CMD_SET_DIRECT_CONF_KEY_VAL:
      return Status(mailConfSet(first, second, false, 0) >= 0);
    case CMD_GET_LOCK: {
      // A hold time-out that is not a number ends the run here, in order.
      uint64_t hold_timeout;
      try {
        // "30" yields 30; "abc" or "" throws bad_lexical_cast, and acquireLock is never called.
        hold_timeout = boost::lexical_cast<uint64_t>(second);
      } catch (const boost::bad_lexical_cast&) {
        MAILLOG(LOG_ERROR_LEVEL, "Invalid hold timeout [%s] for lock %s", second.c_str(), first.c_str());
        return 1;
      }
      return Status(gClusterAPI.acquireLock(first, hold_timeout));
    }
    case CMD_SET_FILE:
      return Status(gClusterAPI.setFile(first, second, nullptr));
    case CMD_SET_SERV_SYNC:
      // The third argument is false for --setServSync and true for --setServSyncDone, and the tag
      // stays empty for both.
      return Status(gClusterAPI.setServiceSync(first, second, false, 0, ""));
    case CMD_SET_SERV_SYNC_DONE:
      return Status(gClusterAPI.setServiceSync(first, second, true, 0, ""));
    default:
      return Usage();
  }
}

int ServeThreeOperands(int command, const std::string& service, const std::string& host_id,
                       const std::string& tag) {
  // Only the two tag commands take three operands, read in order as service, host id and tag. Any
  // other command given three words gets Usage.
  if (command != CMD_SET_SERV_SYNC_TAG && command != CMD_SET_SERV_SYNC_TAG_DONE) return Usage();
  // The service may be empty, but an empty host id or tag fails with 1 before setServiceSync is
  // called.
  if (host_id.empty() || tag.empty()) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to setServiceSync id or tag is empty");
    return 1;
  }
  // The done flag is derived from the command, so both tag commands share one call.
  return Status(gClusterAPI.setServiceSync(service, host_id, command == CMD_SET_SERV_SYNC_TAG_DONE, 0, tag));
}

}  // namespace

int main(int argc, char** argv) {
  // The parser may reorder argv; the "--" rule is about the word as given.
  const std::string first_word = argc > 1 ? argv[1] : "";
  // Called once, so only one option is read. An unknown one makes getopt print its own message and
  // leaves gCommand at CMD_HELP. Because the next check requires argv[1] to start with "--", a
  // valid run has the option there and optind becomes 2.
  getopt_long_only(argc, argv, "", kCommands, nullptr);
  // With no words at all this test is skipped, and CMD_HELP with zero operands ends in Usage. A
  // first word such as "-getTree" is refused here even though getopt_long_only would accept the
  // single-dash form.
  if (argc > 1 && first_word.compare(0, 2, "--") != 0) {
    fputs("Invalid option.", stderr);
    return Usage();
  }
  // Every word after the option is an operand. "--getLock k 30" gives optind 2 and count 2, so
  // ServeTwoOperands gets "k" and "30".
  const int count = argc - optind;
  char** operands = argv + optind;
  // These two take a variable number of words, so they are served before the count decides the
  // dispatcher.
  if (gCommand == CMD_SYNC_FILE || gCommand == CMD_DELETE_FILE) {
    return ServeFileCommand(gCommand, operands, count);
  }
  // The word count picks the dispatcher. A command with the wrong number of operands finds no case
  // there and gets Usage, e.g. "--getTree" alone.
  switch (count) {
    case 0:
      return ServeNoOperand(gCommand);
    case 1:
      return ServeOneOperand(gCommand, operands[0]);
    case 2:
      return ServeTwoOperands(gCommand, operands[0], operands[1]);
    case 3:
      return ServeThreeOperands(gCommand, operands[0], operands[1], operands[2]);
    // More than three operands is a usage error for every command not served above.
    default:
      return Usage();
  }
}
