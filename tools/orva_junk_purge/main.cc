// orva_junk_purge: deletes old messages from the "Junk" folder of every mail
// user, and registers or removes itself as a daily job of the appliance's
// scheduler.
//
// The age comes from the anti-spam setting "spam_clean_interval" (days); the
// users from the directory the setting "account_type" names. Dovecot's
// doveadm deletes the messages, once per user that has a mail directory,
// under the name Dovecot knows the user by (a Windows-domain user without
// the domain, an LDAP user without the "@domain").
//
// Command line: orva_junk_purge {--set|--unset|--clean}
// Output: the usage on standard output.
// Exit status: the scheduler's result for --set and --unset; 0 for --clean
// whatever happened (failures are logged); 255 on a usage error.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/mailsvc/settings.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/olibc_str.h"
#include "common/platform/orva_schedule.h"
#include "common/tool_frame.h"

namespace {

const char kSchedulerCommand[] = "/var/packages/Brevant-Server/target/bin/orva_junk_purge --clean";
const char kDoveadm[] = "/var/packages/Brevant-Server/target/bin/doveadm";
constexpr int kEveryDay = 127;
constexpr int kUserListCapacity = 512;

void PrintUsage() {
  puts("Use to clean spam mail in Junk\n \t--set   : set in crontab\n\t--unset : unset from crontab\n\t--clean : clean junk");
}

int SetSchedule() {
  ORVA_SCHEDULE record;
  memset(&record, 0, sizeof(record));
  record.week_days = kEveryDay;
  snprintf(record.command, sizeof(record.command), "%s", kSchedulerCommand);
  ENTERCriticalSection;
  int rc = ORVAScheduleSet(&record, 0);
  LEAVECriticalSection;
  return rc;
}

int UnsetSchedule() {
  ENTERCriticalSection;
  int rc = ORVAScheduleRemove(kSchedulerCommand);
  LEAVECriticalSection;
  return rc;
}

int EnumerationType(const std::string& account_type) {
  if (account_type == "local") return OLIB_USER_LOCAL;
  if (account_type == "win") return OLIB_USER_DOMAIN;
  if (account_type == "ldap") return OLIB_USER_LDAP;
  MAILLOG(LOG_ERROR_LEVEL, "error type");
  return OLIB_USER_LOCAL;
}

// The name Dovecot knows a listed user by.
std::string ImapUserName(const std::string& name, int type) {
  size_t cut;
  if (type == OLIB_USER_DOMAIN && (cut = name.find('\\')) != std::string::npos) return name.substr(cut + 1);
  if (type == OLIB_USER_LDAP && (cut = name.find('@')) != std::string::npos) return name.substr(0, cut);
  return name;
}

void PurgeUser(const std::string& name, int type, int interval_days) {
  std::string dir;
  struct stat st;
  if (mailDirPathGet(name, dir) != 0 || stat(dir.c_str(), &st) != 0) return;
  std::string user = ImapUserName(name, type);
  char age[32];
  snprintf(age, sizeof(age), "%dd", interval_days);
  ENTERCriticalSection;
  OLIBCExecl(kDoveadm, OLIBC_EXECL_WAIT, "expunge", "-u", user.c_str(), "mailbox", "Junk", "savedbefore", age,
             nullptr);
  LEAVECriticalSection;
}

void CleanJunk() {
  MailScanner scanner;
  Postfix postfix;
  POLIBC_SZLIST users = OLIBCSzListAlloc(kUserListCapacity);
  if (!users) {
    MAILLOG(LOG_ERROR_LEVEL, "out of memory");
    return;
  }
  if (scanner.LoadSettings() < 0 || postfix.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to get Security settings");
    OLIBCSzListFree(users);
    return;
  }
  int type = EnumerationType(boost::any_cast<Value<std::string>>(postfix.Get("account_type")).value);
  if (OLIBUserEnum(users, type, nullptr) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to enum local user");
    OLIBCSzListFree(users);
    return;
  }
  int interval_days = boost::any_cast<Value<int>>(scanner.Get("spam_clean_interval")).value;
  for (int i = 0; i < OLIBCSzListCount(users); ++i) PurgeUser(OLIBCSzListGet(users, i), type, interval_days);
  OLIBCSzListFree(users);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--set") == 0) return SetSchedule();
  if (argc == 2 && strcmp(argv[1], "--unset") == 0) return UnsetSchedule();
  if (argc == 2 && strcmp(argv[1], "--clean") == 0) {
    CleanJunk();
    return 0;
  }
  PrintUsage();
  return -1;
}
