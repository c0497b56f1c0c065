// orva_imap_plugin: adds plugins to, and removes them from, the mail_plugins
// setting of the package's Dovecot, and makes the plugin libraries of the
// mail client package visible in Dovecot's module folder.
//
// Three key-value files are edited in order, each under the Dovecot
// configuration lock: the package's own record (extra_plugins), then
// Dovecot's 10-mail.conf and 90-plugin.conf. Add appends the accepted names
// and drops neighbouring duplicates; remove rewrites the list as a sorted
// set without the names. Add links the client's library into the module
// folder (a regular file there is left alone); remove deletes such links.
// Dovecot loads what the links lead to as root, so a client library is
// linked only when it is a regular file that only root can have put there:
// root owns it, "/" and every folder on its path, none of them writable by
// group or others, and no symbolic link on the way.
// When all three files are written, Dovecot is restarted through the
// package's daemon script.
//
// A plugin name is a Dovecot module name: letters, digits and "_". Any other
// name (a path, "..", a blank or a line break in it) is logged and left out,
// so it can never name a file outside the module folder or add a line to a
// configuration file.
//
// Command line: orva_imap_plugin {add|remove} NAME...
// Output: the usage on standard output.
// Exit status: 255 on a usage error or when a file cannot be edited;
// otherwise the daemon script's status.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>
#include <map>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_proc.h"
#include "platform/path_walk.h"

namespace {

const char kLockFile[] = "/var/lock/brevant_server/orva_dovecot_conf_lock";
const char kModuleDir[] = "/var/packages/Brevant-Server/target/lib/dovecot/";
const char kClientLibDir[] = "/var/packages/Scrivo/target/lib/";
const char kDaemonScript[] = "/var/packages/Brevant-Server/target/scripts/daemon/dovecot.sh";
const char kServiceAccount[] = "Brevant-Server";
const char kKey[] = "mail_plugins";
const char* const kConfigFiles[] = {
    "/var/packages/Brevant-Server/etc/extra_plugins",
    "/var/packages/Brevant-Server/target/etc/dovecot/conf.d/10-mail.conf",
    "/var/packages/Brevant-Server/target/etc/dovecot/conf.d/90-plugin.conf",
};
constexpr int kValueSize = 512;
constexpr int kLockWaitSeconds = 30;

void PrintUsage() {
  puts("orva_imap_plugin {add|remove} plugin_name plugin_so");
  puts("            example: orva_imap_plugin add notify scrivo_notify");
  puts("            example: orva_imap_plugin remove scrivo_notify scrivo_lda");
}

bool ValidPluginName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The names of the command line that are plugin names, in order.
std::vector<std::string> PluginNames(int argc, char** argv) {
  std::vector<std::string> names;
  for (int i = 2; i < argc; ++i) {
    if (ValidPluginName(argv[i])) {
      names.push_back(argv[i]);
    } else {
      MAILLOG(LOG_ERROR_LEVEL, "invalid plugin name [%s], left out", argv[i]);
    }
  }
  return names;
}

// The first entry of dir (readdir order) whose name holds
// "_<plugin>_plugin.so"; "" when none does.
std::string FindPluginLibrary(const char* dir, const std::string& plugin) {
  std::string pattern = "_" + plugin + "_plugin.so";
  DIR* folder = opendir(dir);
  if (!folder) return "";
  std::string found;
  while (struct dirent* entry = readdir(folder)) {
    if (strstr(entry->d_name, pattern.c_str())) {
      found = entry->d_name;
      break;
    }
  }
  closedir(folder);
  return found;
}

// Creates the lock file when it is missing, owned by the service account.
void PrepareLockFile() {
  int fd = open(kLockFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;  // present already (or its folder is missing: the lock call says so)
  close(fd);
  mailFileOwnerModeSet(kLockFile, kServiceAccount, 0644);
}

// Takes the configuration lock. The descriptor, or -1 when not obtained.
int TakeLock() {
  PrepareLockFile();
  int fd = -1;
  if (OLIBCFileLockTimeByFile(kLockFile, OLIBC_LOCK_EXCLUSIVE, kLockWaitSeconds, &fd) != 1) return -1;
  return fd;
}

void ReleaseLock(int fd) {
  if (fd > 0 && OLIBCFileUnlockByFile(fd) == 0) MAILLOG(LOG_ERROR_LEVEL, "Failed to unlock %s lock.", kLockFile);
}

// The tokens of the file's mail_plugins; false when it cannot be read.
bool ReadPlugins(const char* file, std::vector<std::string>* tokens) {
  char value[kValueSize] = "";
  if (OLIBCFileGetKeyValue(file, kKey, value, kValueSize, 0) < 0) return false;
  boost::split(*tokens, value, boost::is_any_of(" "), boost::token_compress_on);
  return true;
}

int WritePlugins(const char* file, const std::vector<std::string>& tokens) {
  return OLIBCFileSetKeyValue(file, kKey, boost::join(tokens, " ").c_str(), "%s= %s\n");
}

// Appends names to the file's list; a token equal to the one before it goes.
int AddEdit(const char* file, const std::vector<std::string>& names) {
  int lock = TakeLock();
  if (lock < 0)
    MAILLOG(LOG_ERROR_LEVEL, "Failed to get lock [%s] error[%s], but still do the following", kLockFile,
            strerror(errno));
  if (!OLIBCFileExist(file)) OLIBCFileTouch(file);
  std::vector<std::string> tokens;
  int result = -1;
  if (!ReadPlugins(file, &tokens)) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to get key value from mail_plugins");
  } else {
    tokens.insert(tokens.end(), names.begin(), names.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    result = WritePlugins(file, tokens);
  }
  ReleaseLock(lock);
  return result;
}

// Rewrites the file's list as the sorted set of its tokens without names.
int RemoveEdit(const char* file, const std::vector<std::string>& names) {
  int lock = TakeLock();
  if (lock < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to get lock [%s] error[%s]", kLockFile, strerror(errno));
    return -1;
  }
  std::vector<std::string> tokens;
  int result = -1;
  if (ReadPlugins(file, &tokens)) {
    std::map<std::string, bool> keep;
    for (const std::string& token : tokens) keep[token] = true;
    for (const std::string& name : names) keep[name] = false;
    std::vector<std::string> kept;
    for (const auto& entry : keep)
      if (entry.second) kept.push_back(entry.first);
    result = WritePlugins(file, kept);
  }
  ReleaseLock(lock);
  return result;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// True when path is a regular file that nobody but root could have made or
// changed (logged when not).
bool RootsOwnLibrary(const std::string& path) {
  // O_PATH: nothing is read, so a device or a FIFO there does no harm.
  int fd = orva_platform::OpenTrustedByRoot(path, O_PATH);
  if (fd < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "refuse to link [%s]: %s", path.c_str(), strerror(errno));
    return false;
  }
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) MAILLOG(LOG_ERROR_LEVEL, "refuse to link [%s]: not a regular file", path.c_str());
  return regular;
}

// Makes the client's library of plugin visible in the module folder. True
// when the plugin can be used (linked, present, or a Dovecot module).
bool LinkPlugin(const std::string& plugin) {
  std::string module_file = FindPluginLibrary(kModuleDir, plugin);
  std::string client_file = FindPluginLibrary(kClientLibDir, plugin);
  if (client_file.empty()) return !module_file.empty();
  std::string source = kClientLibDir + client_file;
  if (!RootsOwnLibrary(source)) return false;
  std::string link_path = kModuleDir + client_file;
  struct stat st;
  if (lstat(link_path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
    unlink(link_path.c_str());
    if (symlink(source.c_str(), link_path.c_str()) != 0) {
      MAILLOG(LOG_ERROR_LEVEL, "link fail, %s", strerror(errno));
      return false;
    }
  }
  return true;
}

int RestartDovecot() { return OLIBCExec(kDaemonScript, "restart", nullptr, nullptr, nullptr); }

int AddPlugins(const std::vector<std::string>& names) {
  std::vector<std::string> accepted;
  for (const std::string& name : names)
    if (LinkPlugin(name)) accepted.push_back(name);
  for (const char* file : kConfigFiles) {
    if (AddEdit(file, accepted) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "set %s fail", file);
      return -1;
    }
  }
  return RestartDovecot();
}

int RemovePlugins(const std::vector<std::string>& names) {
  for (const char* file : kConfigFiles)
    if (RemoveEdit(file, names) < 0) return -1;
  for (const std::string& name : names) {
    std::string module_file = FindPluginLibrary(kModuleDir, name);
    if (module_file.empty()) continue;
    std::string path = kModuleDir + module_file;
    if (IsSymbolicLink(path)) unlink(path.c_str());
  }
  return RestartDovecot();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "add") != 0 && strcmp(argv[1], "remove") != 0)) {
    PrintUsage();
    return -1;
  }
  std::vector<std::string> names = PluginNames(argc, argv);
  return strcmp(argv[1], "add") == 0 ? AddPlugins(names) : RemovePlugins(names);
}
