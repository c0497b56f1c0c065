// The active-user store: the directory users of the configured account type
// are the mail users, kept in the store as "active_user/<uid>" = name so that
// a user renamed in the directory keeps one record. The valid-user list is a
// Postfix lookup table ("<name> OK" per line) that the hook compiles.
#include "common/mailsvc/active_users.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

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

// The directory's users of the configured account type, by uid.
// 0, negative on failure (logged).
int DirectoryUsers(std::map<uid_t, std::string>* users) {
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
    if (strcmp(name, kServiceAccount) != 0 && ORVAUserGetUGID(name, &uid, &gid) == 0) (*users)[uid] = name;
  }
  OLIBCSzListFree(names);
  if (rc < 0) MAILLOG(LOG_ERROR_LEVEL, "cannot list the users of account type %s", account_type.c_str());
  return rc < 0 ? -1 : 0;
}

// The stored mail users by their store key. 0, negative on failure.
int StoredUsers(std::map<std::string, std::string>* records) {
  return mailsvc::BackendStore().List(kRecordPrefix, records) == 0 ? 0 : -1;
}

// Postfix table keys cannot hold blanks.
bool UsableAsKey(const std::string& name) { return name.find_first_of(" \t\r\n") == std::string::npos; }

}  // namespace

ActiveDBHandler::ActiveDBHandler() = default;

int ActiveDBHandler::RefreshUserGroupName() {
  std::map<uid_t, std::string> directory;
  std::map<std::string, std::string> records;
  if (DirectoryUsers(&directory) < 0 || StoredUsers(&records) < 0) return -1;
  mailsvc::Store& store = mailsvc::BackendStore();
  int rc = 0;
  for (const auto& record : records) {
    const uid_t uid = static_cast<uid_t>(strtoul(record.first.c_str() + strlen(kRecordPrefix), nullptr, 10));
    if (directory.count(uid) == 0 && store.Delete(record.first) != 0) rc = -1;
  }
  for (const auto& user : directory) {
    const std::string key = kRecordPrefix + std::to_string(user.first);
    auto stored = records.find(key);
    if ((stored == records.end() || stored->second != user.second) && store.Put(key, user.second) != 0) rc = -1;
  }
  return rc;
}

int GetResultActivatedUserList(std::vector<std::string>& users) {
  std::map<std::string, std::string> records;
  if (StoredUsers(&records) < 0) return -1;
  users.clear();
  for (const auto& record : records) users.push_back(record.second);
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
