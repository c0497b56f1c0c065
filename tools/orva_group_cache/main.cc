// orva_group_cache: writes the group cache that Dovecot reads to learn the
// groups of each mail user, one line per user enabled for the mail service
// (in the order of the active-user list):
//
//   <user>=<group display name>,<group display name>,...
//
// A user whose name holds a line break or "=", and a group whose name holds
// "," or a blank, are left out (logged): no name can add or split a line.
//
//   orva_group_cache generate         stop a running build, then build the cache
//   orva_group_cache force-generate   stop a running build, delete the cache, build it
//   orva_group_cache delete           stop a running build, delete the cache
//
// A build writes "/var/run/brevant_server/dovecot_group_cache_tmp" (mode
// 0600) and renames it over "/var/run/dovecot/orva_group_cache_file"; its pid
// file is "/var/run/brevant_server/dovecot_group_cache.pid". A build that
// fails (also one that cannot write the whole file) leaves the previous
// cache in place. A running build is stopped with SIGTERM only when the pid
// file names a process of this program, and waited for before its files are
// removed.
//
// Exit status: 0 built (or deleted); 1 failure or an unknown command word
// (after the usage line); 255 with no command word or more than one.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/active_users.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/olibc_str.h"
#include "platform/process.h"

namespace {

const char kCache[] = "/var/run/dovecot/orva_group_cache_file";
const char kTemporary[] = "/var/run/brevant_server/dovecot_group_cache_tmp";
const char kPidFile[] = "/var/run/brevant_server/dovecot_group_cache.pid";
const char kProgramName[] = "orva_group_cache";
constexpr size_t kRealNameSize = 492;
// How long a stopped build may take to end before a new one starts anyway.
constexpr int kStopWaitMs = 5000;

void StopRunningBuild() {
  // Only a build of this program is signalled: a stale or planted pid file
  // never makes root signal another process.
  pid_t pid = OLIBCReadPidFile(kPidFile);
  if (pid > 0 && pid != getpid() && orva_platform::SignalProgramByPidFile(kPidFile, kProgramName, SIGTERM) == 0) {
    // It must be gone before its files are removed and the new build makes
    // them again, or its late rename could put a half-written cache in place.
    const struct timespec pause = {0, 10 * 1000 * 1000};
    for (int waited = 0; waited < kStopWaitMs && OLIBCProcAliveByPidFile(kPidFile) == 1; waited += 10) {
      nanosleep(&pause, nullptr);
    }
  }
  unlink(kTemporary);
  unlink(kPidFile);
}

// Each cache line is "<user>=<group>,<group>,...": a user name holding a
// line break would add a line of its own (another user's groups), one
// holding "=" would move where the groups start, and a group name holding
// "," or a blank would split into other groups.
bool UsableUserName(const std::string& user) { return user.find_first_of("\r\n=") == std::string::npos; }
bool UsableGroupName(const char* group) { return strpbrk(group, ", \t\r\n\v\f") == nullptr; }

// The user's groups' display names joined with ",".
std::string GroupText(const char* user) {
  std::string text;
  POLIBC_SZHASH groups = OLIBGroupInfoHashGet(user, 0, 0);
  if (!groups || OLIBCSzHashCount(groups) <= 0) {
    OLIBCSzHashFree(groups);
    return text;
  }
  const int slots = OLIBCSzHashSlotCount(groups);
  for (int slot = 0; slot < slots; ++slot) {
    const char* gid = nullptr;
    const char* name = nullptr;
    if (OLIBCSzHashSlotGet(groups, slot, &gid, &name) != 1) continue;
    char real_name[kRealNameSize];
    if (OLIBGroupRealNameGet(name, real_name, sizeof(real_name)) == -1) {
      MAILLOG(LOG_ERROR_LEVEL, "Convert realname fail %s", name);
      snprintf(real_name, sizeof(real_name), "%s", name);
    }
    if (!UsableGroupName(real_name)) {
      MAILLOG(LOG_ERROR_LEVEL, "group [%s] of user [%s] left out of the group cache: its name holds \",\" or a blank",
              real_name, user);
      continue;
    }
    if (!text.empty()) text += ",";
    text += real_name;
  }
  OLIBCSzHashFree(groups);
  return text;
}

// Steps 2 to 6 of a build. 0, -1 (logged).
int WriteCache() {
  std::vector<std::string> users;
  if (GetResultActivatedUserList(users) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "failed to load active user list");
    return -1;
  }
  // The folder is the service account's too: never follow a link planted
  // there, and make the file new (the stop step removed any old one).
  int fd = open(kTemporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE* cache = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!cache) {
    if (fd >= 0) close(fd);
    MAILLOG(LOG_ERROR_LEVEL, "Failed to open file %s", kTemporary);
    return -1;
  }
  int write_error = 0;  // the first failed write's errno
  for (const std::string& user : users) {
    if (!UsableUserName(user)) {
      MAILLOG(LOG_ERROR_LEVEL, "user [%s] left out of the group cache: its name holds a line break or \"=\"",
              user.c_str());
      continue;
    }
    std::string line = user + "=" + GroupText(user.c_str()) + "\n";
    if (write_error == 0 && (fputs(line.c_str(), cache) < 0 || fflush(cache) != 0)) write_error = errno;
  }
  if (fchmod(fd, 0600) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "chmod %s fail, %s", kTemporary, strerror(errno));
  }
  if (fclose(cache) != 0 && write_error == 0) write_error = errno;
  if (write_error != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "write %s fail, %s", kTemporary, strerror(write_error));
    return -1;
  }
  if (rename(kTemporary, kCache) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "rename %s fail, %s", kTemporary, strerror(errno));
    return -1;
  }
  return 0;
}

int BuildCache() {
  if (OLIBCProcPidFileCreate(kPidFile) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Cannot create pid file");
    return -1;
  }
  int rc = WriteCache();
  unlink(kTemporary);
  unlink(kPidFile);
  return rc;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    puts("usage: {generate|force-generate|delete}");
    return -1;
  }
  const std::string command = argv[1];
  if (command != "generate" && command != "force-generate" && command != "delete") {
    puts("usage: {generate|force-generate|delete}");
    return 1;
  }
  StopRunningBuild();
  if (command != "generate") unlink(kCache);
  if (command == "delete") return 0;
  return BuildCache() == 0 ? 0 : 1;
}
