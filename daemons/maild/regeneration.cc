// The regeneration routines of orva_maild: after a directory change
// (RegenerateAfterHup), on the periodic timer (RefreshDerivedData) and for
// quota usage (RefreshQuotaUsage). The daemon works as the service account;
// the steps that need root take it through a run-as guard or a critical
// section.
#include "daemons/maild/regeneration.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "common/mailsvc/account.h"
#include "common/mailsvc/active_users.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/settings.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/olibc_str.h"
#include "common/platform/orva_quota.h"
#include "common/platform/orva_wins.h"
#include "common/tool_frame.h"

namespace {

// These helper programs run through OLIBCExec. The quota library is opened by each
// RefreshQuotaUsage call and closed before it returns.
const char kSetConfig[] = "/var/packages/Brevant-Server/target/bin/orva_set_config";
const char kLoginMap[] = "/var/packages/Brevant-Server/target/bin/orva_login_map";
const char kUserPolicy[] = "/var/packages/Brevant-Server/target/bin/orva_user_policy";
const char kGroupCache[] = "/var/packages/Brevant-Server/target/bin/orva_group_cache";
const char kQuotaLibrary[] = "/lib/liborvaquota.so";

// While any of these exists the platform is rebuilding its directory caches.
const char* const kRebuildMarkers[] = {"/tmp/domain_user.pid", "/tmp/domain_group.pid",
                                       "/tmp/ldap_user.pid", "/tmp/ldap_group.pid"};

// boost::any_cast throws boost::bad_any_cast when the stored setting is not a Value<std::string>.
std::string AccountType(Postfix& settings) {
  return boost::any_cast<Value<std::string>>(settings.Get("account_type")).value;
}

// The OLIBUserEnum type of the account type.
int EnumerationType(const std::string& account_type) {
  // Any other value, "local" included, gives local enumeration. Only OLIB_USER_DOMAIN makes
  // RefreshUsersQuota pass the domain short name.
  if (account_type == "win") return OLIB_USER_DOMAIN;
  if (account_type == "ldap") return OLIB_USER_LDAP;
  return OLIB_USER_LOCAL;
}

// The existence test is made inside the critical section, so it runs with root's rights.
bool MarkerExists(const char* marker) {
  ENTERCriticalSection;
  int exists = OLIBCFileExist(marker);
  LEAVECriticalSection;
  return exists != 0;
}

// Stops at the first marker that exists.
bool DirectoryCachesRebuilding() {
  // One marker is enough. For example, with only the third marker present, the loop makes three
  // checks and returns true.
  for (const char* marker : kRebuildMarkers) {
    if (MarkerExists(marker)) return true;
  }
  return false;
}

// Step 6 of RegenerateAfterHup: the alias maps of a directory service.
void RegenerateAliases(Postfix& settings) {
  MAILD_DEBUG("Re-gen aliases............");
  try {
    // An exception from the guard or from any step lands in the catch below. The catch logs it,
    // and the remaining alias steps are skipped.
    RUN_AS_ROOT(guard);
    // Domain aliases are rebuilt only when ORVAWinsADSJoined returns 0. Virtual aliases are
    // rebuilt in either case.
    if (ORVAWinsADSJoined() == 0 &&
        OLIBCExec(kSetConfig, "domain_alias", nullptr, nullptr, nullptr) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "Can't re-gent aliases for Windows Domain");
    }
    if (OLIBCExec(kSetConfig, "virtual_alias", nullptr, nullptr, nullptr) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "Can't re-gent aliases");
    }
    // The login map runs only when restrict_sender is true, and its status is not checked.
    if (boost::any_cast<Value<bool>>(settings.Get("restrict_sender")).value) {
      OLIBCExec(kLoginMap, nullptr, nullptr, nullptr, nullptr);
    }
  } catch (...) {
    LOG_RUN_AS_ROOT_FAILURE();
  }
}

// Steps 2 to 6 of RegenerateAfterHup; the settings object ends with it.
void RegenerateAliasesOfDirectory() {
  Postfix settings;
  if (settings.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "get domain name fail");
    return;
  }
  const std::string account_type = AccountType(settings);
  // Local accounts return before the marker test, so they never re-raise SIGHUP.
  if (account_type == "local") {
    MAILD_DEBUG("No need to re-gen aliases");
    return;
  }
  if (DirectoryCachesRebuilding()) {
    MAILD_DEBUG("DB is rebuilding already");
    // Comes back here 30 s later, through the SIGHUP delay.
    if (kill(getpid(), SIGHUP) != 0) {
      MAILLOG(LOG_ERROR_LEVEL, "failed to send SIGHUP to myself, error: %s", strerror(errno));
    }
    return;
  }
  // Any other type, for example one that is neither local, win nor ldap, gets past both tests
  // above and stops here without alias work.
  if (account_type != "win" && account_type != "ldap") return;
  RegenerateAliases(settings);
}

void RefreshValidUserList() {
  ActiveDBHandler handler;
  if (handler.RefreshUserGroupName() < 0) MAILLOG(LOG_ERROR_LEVEL, "RefreshUserGroupName fail");
  // The hook runs only when the user list was generated with a result of 0 or more. A failed name
  // refresh does not stop the list generation.
  if (GenerateValidUserList(UINT_MAX) >= 0 && ActiveUserListHookAction() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "ActiveUserListHookAction fail");
  }
}

void RegenerateLocalRecipients() {
  std::string domain_alias_map;
  std::string fall_back_ldap_bind;
  // Both values are read before the settings load. Only the exact string "yes" counts as set.
  mailConfGet("domain_alias_map", domain_alias_map);
  mailConfGet("fall_back_ldap_bind", fall_back_ldap_bind);
  Postfix settings;
  if (settings.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "failed to load postfix setting");
    return;
  }
  const std::string account_type = AccountType(settings);
  if (account_type == "local" || account_type == "ldap") {
    MAILD_DEBUG("No need to regen local recipients");
    return;
  }
  if (account_type != "win") return;
  MAILD_DEBUG("Regen local recipients");
  // Local recipients are generated only for win accounts where neither option is "yes". Any
  // nonzero status counts as failure.
  if (domain_alias_map != "yes" && fall_back_ldap_bind != "yes" &&
      OLIBCExec(kSetConfig, "local_recipients", nullptr, nullptr, nullptr) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "failed to generate local recipients");
  }
}

// The user's mail store is tested with root's ids: mail directories are
// private to their users.
void RefreshUserQuota(const char* name, ORVAQuotaUsrQuotaRefreshFunc refresh) {
  uid_t uid;
  gid_t gid;
  // Users whose ids cannot be found are skipped without a log line.
  if (ORVAUserGetUGID(name, &uid, &gid) < 0) return;
  std::string mail_dir;
  std::string mail_store;
  // When the directory lookup fails, mail_store stays empty, stat fails, and the user is skipped.
  if (mailDirPathGet(name, mail_dir) == 0) mail_store = mail_dir + "/Maildir";
  ENTERCriticalSection;
  struct stat status;
  // refresh receives only the uid, and only when the Maildir exists.
  if (stat(mail_store.c_str(), &status) == 0) refresh(uid);
  LEAVECriticalSection;
}

// Steps 4 to 7 of RefreshQuotaUsage.
void RefreshUsersQuota(POLIBC_SZLIST users, ORVAQuotaUsrQuotaRefreshFunc refresh) {
  Postfix settings;
  if (settings.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "load postfix setting fail");
    return;
  }
  // For example, "ldap" gives OLIB_USER_LDAP, so the enumeration below gets a null domain name.
  const int type = EnumerationType(AccountType(settings));
  const std::string short_name =
      boost::any_cast<Value<std::string>>(settings.Get("win_domain_short_name")).value;
  int listed;
  {
    ENTERCriticalSection;
    listed = OLIBUserEnum(users, type, type == OLIB_USER_DOMAIN ? short_name.c_str() : nullptr);
    LEAVECriticalSection;
  }
  if (listed < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "OLIBUserEnum(type=%d) failed", type);
    return;
  }
  // The count is read again on every pass. The users list is owned and freed by RefreshQuotaUsage.
  for (int i = 0; i < OLIBCSzListCount(users); ++i) RefreshUserQuota(OLIBCSzListGet(users, i), refresh);
}

}  // namespace

void RegenerateAfterHup() {
  MAILD_DEBUG("(HUP delay) Force to regen alias and valid_user_list");
  // Alias regeneration may return early or re-raise SIGHUP, but the derived data is refreshed in
  // every case.
  RegenerateAliasesOfDirectory();
  RefreshDerivedData();
}

void RefreshDerivedData() {
  RefreshValidUserList();
  RegenerateLocalRecipients();
  OLIBCExec(kUserPolicy, "refresh", nullptr, nullptr, nullptr);
  // Only the group-cache generation runs inside the critical section. The user-policy refresh
  // above runs without it.
  ENTERCriticalSection;
  OLIBCExec(kGroupCache, "generate", nullptr, nullptr, nullptr);
  LEAVECriticalSection;
}

void RefreshQuotaUsage() {
  void* library = dlopen(kQuotaLibrary, RTLD_LAZY);
  if (!library) {
    syslog(LOG_DEBUG, "%s:%d dlopen fail: %s", ORVA_SRC, __LINE__, dlerror());
    return;
  }
  // Clearing the error first means the dlerror after dlsym reports only this lookup. The error
  // string, not the pointer, decides failure.
  dlerror();
  void* symbol = dlsym(library, "ORVAQuotaUsrQuotaRefresh");
  const char* error = dlerror();
  if (error) {
    syslog(LOG_DEBUG, "%s:%d dlerror: %s", ORVA_SRC, __LINE__, error);
    dlclose(library);
    return;
  }
  POLIBC_SZLIST users = OLIBCSzListAlloc(1024);
  if (!users) {
    MAILLOG(LOG_ERROR_LEVEL, "Out of memory");
    dlclose(library);
    return;
  }
  // The list and the library are released only after every user is refreshed, since refresh points
  // into the library.
  RefreshUsersQuota(users, reinterpret_cast<ORVAQuotaUsrQuotaRefreshFunc>(symbol));
  OLIBCSzListFree(users);
  dlclose(library);
}
