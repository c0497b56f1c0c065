// The active-user store: the directory users of the configured account type
// are the mail users, kept in the store as "active_user/<uid>" = name so that
// a user renamed in the directory keeps one record. The valid-user list is a
// Postfix lookup table ("<name> OK" per line) that the hook compiles.
#include "common/mailsvc/active_users.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/auth_type.h"
#include "common/mailsvc/fileutil.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/store.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/olibc_str.h"
#include "common/tool_frame.h"
#include "platform/file_replace.h"

namespace {

const char kRecordPrefix[] = "active_user/";
const char kValidUserList[] = "/var/packages/Brevant-Server/target/etc/valid_user_list";
const char kPostmap[] = "/var/packages/Brevant-Server/target/sbin/postmap";
// The package's own account is never a mail user.
const char kServiceAccount[] = "Brevant-Server";

// One directory user of the configured account type.
struct DirectoryUser {
  uid_t uid;
  std::string name;
  bool stored;  // its record holds this name already
};

// The directory's users of the configured account type, sorted by uid, one
// per uid (the last name listed for it). 0, negative on failure (logged).
int DirectoryUsers(std::vector<DirectoryUser>* users) {
  Postfix settings;
  if (settings.LoadSettings() < 0) return -1;
  const std::string account_type =
      boost::any_cast<Value<std::string>>(settings.Get("account_type")).value;
  const std::string short_name =
      boost::any_cast<Value<std::string>>(settings.Get("win_domain_short_name")).value;
  const int type = ConvertAuthType(account_type);

  POLIBC_SZLIST names = OLIBCSzListAlloc(1024);
  if (!names) {
    MAILLOG(LOG_ERROR_LEVEL, "no memory for the user list");
    return -1;
  }
  int rc = OLIBUserEnum(names, type, type == OLIB_USER_DOMAIN && !short_name.empty() ? short_name.c_str() : nullptr);
  for (int i = 0; rc >= 0 && i < OLIBCSzListCount(names); ++i) {
    const char* name = OLIBCSzListGet(names, i);
    uid_t uid;
    gid_t gid;
    if (strcmp(name, kServiceAccount) != 0 && ORVAUserGetUGID(name, &uid, &gid) == 0) {
      users->push_back({uid, name, false});
    }
  }
  OLIBCSzListFree(names);
  std::stable_sort(users->begin(), users->end(),
                   [](const DirectoryUser& a, const DirectoryUser& b) { return a.uid < b.uid; });
  // Of the names listed for one uid, the last one counts.
  auto last = std::unique(users->rbegin(), users->rend(),
                          [](const DirectoryUser& a, const DirectoryUser& b) { return a.uid == b.uid; });
  users->erase(users->begin(), last.base());
  if (rc < 0) MAILLOG(LOG_ERROR_LEVEL, "cannot list the users of account type %s", account_type.c_str());
  return rc < 0 ? -1 : 0;
}

// Calls take(key, name) for each stored mail user, in key order, one at a
// time. 0, negative on failure (logged by the store).
int ForEachStoredUser(const mailsvc::Store::RecordCallback& take) {
  return mailsvc::BackendStore().ListEach(kRecordPrefix, take) == 0 ? 0 : -1;
}

// Postfix table keys cannot hold blanks.
bool UsableAsKey(const std::string& name) { return name.find_first_of(" \t\r\n") == std::string::npos; }

}  // namespace

ActiveDBHandler::ActiveDBHandler() = default;

int ActiveDBHandler::RefreshUserGroupName() {
  std::vector<DirectoryUser> directory;
  if (DirectoryUsers(&directory) < 0) return -1;
  // The stored records are read one at a time against the directory: the
  // users already stored under their name need nothing, the records of users
  // gone are dropped after the read.
  std::vector<std::string> gone;
  const size_t skip = strlen(kRecordPrefix);
  if (ForEachStoredUser([&](const std::string& key, const std::string& name) {
        const uid_t uid = static_cast<uid_t>(strtoul(key.c_str() + skip, nullptr, 10));
        auto user = std::lower_bound(directory.begin(), directory.end(), uid,
                                     [](const DirectoryUser& entry, uid_t wanted) { return entry.uid < wanted; });
        if (user == directory.end() || user->uid != uid) {
          gone.push_back(key);
        } else if (user->name == name && key.compare(skip, std::string::npos, std::to_string(uid)) == 0) {
          user->stored = true;
        }
      }) < 0) {
    return -1;
  }
  mailsvc::Store& store = mailsvc::BackendStore();
  int rc = 0;
  for (const std::string& key : gone) {
    if (store.Delete(key) != 0) rc = -1;
  }
  for (const DirectoryUser& user : directory) {
    if (!user.stored && store.Put(kRecordPrefix + std::to_string(user.uid), user.name) != 0) rc = -1;
  }
  return rc;
}

int GetResultActivatedUserList(std::vector<std::string>& users) {
  users.clear();
  if (ForEachStoredUser([&users](const std::string&, const std::string& name) { users.push_back(name); }) < 0) {
    users.clear();
    return -1;
  }
  std::sort(users.begin(), users.end());
  return 0;
}

int GenerateValidUserList(unsigned int maxUsers) {
  std::vector<std::string> users;
  if (GetResultActivatedUserList(users) < 0) return -1;
  std::string table;
  unsigned int listed = 0;
  for (const std::string& name : users) {
    if (listed == maxUsers) break;
    if (!UsableAsKey(name)) {
      MAILLOG(LOG_NOTE_LEVEL, "user [%s] left out of the valid-user list: a name with blanks", name.c_str());
      continue;
    }
    table += name + " OK\n";
    ++listed;
  }
  // The list sits beside the other maps, which root owns, with their mode.
  orva_platform::ReplaceOptions options;
  options.keep_existing_attributes = false;
  options.new_mode = kMapFileMode;
  options.sync_folder = true;
  ENTERCriticalSection;
  int rc = orva_platform::ReplaceFileContents(kValidUserList, table, options) < 0 ? -1 : 0;
  LEAVECriticalSection;
  return rc;
}

int ActiveUserListHookAction() {
  ENTERCriticalSection;
  int status = OLIBCExec(kPostmap, kValidUserList, nullptr, nullptr, nullptr);
  LEAVECriticalSection;
  if (status != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "postmap %s ended with %d", kValidUserList, status);
    return -1;
  }
  return 0;
}
