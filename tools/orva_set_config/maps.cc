// "domain_alias", "virtual_alias" and "local_recipients": the lookup tables
// that turn the mail addresses of the directory's users and the aliases of
// each domain into local delivery, regenerated whenever the directory or
// the aliases change.
//
//   virtual_alias      target/etc/virtual_alias (postmap): every address of
//                      every user of the domain store, refreshed from the
//                      directory first (and its punycode or UTF-8 form when
//                      that differs) -> "<user>@localhost"
//   domain_alias       target/etc/multidomain/local_alias_maps_<id>
//                      (postalias): the aliases of domain <id> from the
//                      alias database, "<alias>@<domain>" -> its members;
//                      target/etc/multidomain/system_alias_maps: the aliases
//                      of no domain (domain_idx 0, e.g. root), by local part
//   local_recipients   target/etc/valid_user_list (postmap): the users
//                      enabled for mail, refreshed from the directory; each
//                      of them gets a mail directory when it has none
//
// Only addresses in the mail domains become virtual aliases. An alias member
// holding "@" is an address and stays as it is; any other
// member is a user, delivered to "<user>@localhost". Entries that cannot be
// a table field (blanks, control characters, quotes in a key) are left out
// and logged.
#include <errno.h>
#include <limits.h>
#include <sqlite3.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/mailsvc/active_users.h"
#include "common/mailsvc/alias_db.h"
#include "common/mailsvc/mail_address.h"
#include "common/mailsvc/mdomain.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/strutil.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_file.h"
#include "common/tool_frame.h"
#include "tools/orva_set_config/set_config.h"

namespace set_config {
namespace {

// One alias and its members, in the order the database gives them.
struct AliasEntry {
  std::string alias;
  std::vector<std::string> members;
};

// Reads the aliases of every domain from the alias database: domain_idx ->
// aliases in alias order. A missing database holds none. 0, negative (logged).
int ReadAliases(std::map<int, std::vector<AliasEntry>>* aliases) {
  if (!OLIBCFileExist(kAliasDBPath)) return 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(kAliasDBPath, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open %s: %s", kAliasDBPath, db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return -1;
  }
  sqlite3_busy_timeout(db, 60000);
  sqlite3_stmt* select = nullptr;
  int rc = sqlite3_prepare_v2(db,
                              "SELECT domain_idx, alias, member FROM alias_info_table "
                              "ORDER BY domain_idx, alias, type, member;",
                              -1, &select, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(select)) == SQLITE_ROW) {
    const int domain = sqlite3_column_int(select, 0);
    const char* alias = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
    const char* member = reinterpret_cast<const char*>(sqlite3_column_text(select, 2));
    if (!alias || !member) continue;
    std::vector<AliasEntry>& entries = (*aliases)[domain];
    if (entries.empty() || entries.back().alias != alias) entries.push_back({alias, {}});
    entries.back().members.push_back(member);
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE) MAILLOG(LOG_ERROR_LEVEL, "cannot read the aliases: %s", sqlite3_errmsg(db));
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rc == SQLITE_DONE ? 0 : -1;
}

// The delivery target of an alias member, "" when it cannot stand in an
// aliases(5) value.
std::string MemberTarget(const std::string& member) {
  if (!IsTableToken(member) || member.find(',') != std::string::npos) return "";
  return member.find('@') != std::string::npos ? member : DeliveryAddress(member);
}

// One aliases(5) line for key (quoted when it holds "@"), "" when the alias
// or none of its members can be written (logged).
std::string AliasLine(const std::string& key, const std::vector<std::string>& members) {
  if (!IsTableToken(key) || key.find_first_of("\"\\:") != std::string::npos) {
    MAILLOG(LOG_NOTE_LEVEL, "alias [%s] left out of the alias maps", key.c_str());
    return "";
  }
  std::string targets;
  for (const std::string& member : members) {
    const std::string target = MemberTarget(member);
    if (target.empty()) {
      MAILLOG(LOG_NOTE_LEVEL, "member [%s] of alias [%s] left out of the alias maps", member.c_str(), key.c_str());
      continue;
    }
    targets += (targets.empty() ? "" : ", ") + target;
  }
  if (targets.empty()) return "";
  const bool address = key.find('@') != std::string::npos;
  return (address ? "\"" + key + "\"" : key) + ": " + targets + "\n";
}

// Writes the aliases(5) text to path and compiles it. 0, negative (logged).
int WriteAliasMap(const std::string& path, const std::string& text) {
  if (WriteConfigFile(path, "# Written by orva_set_config domain_alias.\n" + text) < 0) return -1;
  return CompileMap(path, true);
}

// Gives every user enabled for mail who has no mail directory yet one (made
// by root and handed to the user), so that Dovecot, which works as the user
// below the root's mail folder, can deliver the user's first message. Without
// the mail root nothing is made. 0, negative when a directory could not be
// made (logged).
int CreateMissingMailDirs() {
  std::vector<std::string> users;
  if (GetResultActivatedUserList(users) < 0) return -1;
  int rc = 0;
  for (const std::string& name : users) {
    uid_t uid;
    gid_t gid;
    std::string dir;
    if (ORVAUserGetUGID(name.c_str(), &uid, &gid) < 0 || mailDirPathGet(name, dir) < 0) continue;
    int fd = mailFolderOpen(dir);
    if (fd >= 0) {
      close(fd);
      continue;
    }
    if (errno != ENOENT) {
      MAILLOG(LOG_ERROR_LEVEL, "mail directory %s of [%s] cannot be opened, %s", dir.c_str(), name.c_str(),
              strerror(errno));
      rc = -1;
      continue;
    }
    int root = mailFolderOpen(dir.substr(0, dir.rfind('/')));
    if (root < 0) return rc;
    close(root);
    ENTERCriticalSection;
    if (mailDirPathCreate(uid, gid) < 0) rc = -1;
    LEAVECriticalSection;
  }
  return rc;
}

// True for "<local part>@<domain>" with a domain of domains (lower case):
// an entry of another form (a bare local part, "@domain") would catch mail of
// the node's own names or of a whole domain.
bool InMailDomain(const std::string& address, const std::set<std::string>& domains) {
  const size_t at = address.rfind('@');
  return at != std::string::npos && at > 0 && domains.count(AsciiLower(address.substr(at + 1))) > 0;
}

// Appends the lines of one user's addresses to text: each address, and its
// punycode or UTF-8 form where that is not just the address in lower case,
// to the user's delivery address. The number of addresses written.
size_t AppendVirtualAliases(const std::string& user, const std::vector<std::string>& addresses,
                            const std::set<std::string>& domains, std::string* text) {
  if (!IsTableToken(user)) {
    MAILLOG(LOG_NOTE_LEVEL, "user [%s] left out of the virtual aliases", user.c_str());
    return 0;
  }
  const std::string target = DeliveryAddress(user);
  size_t written = 0;
  for (const std::string& address : addresses) {
    if (!IsTableToken(address) || !InMailDomain(address, domains)) {
      MAILLOG(LOG_NOTE_LEVEL, "address [%s] of user [%s] left out of the virtual aliases", address.c_str(),
              user.c_str());
      continue;
    }
    *text += address + " " + target + "\n";
    ++written;
    std::string converted;
    if (ORVA::BREVANT_SERVER::ConvertToPunycodeOrUTF8(address, converted) == 0 && converted != AsciiLower(address) &&
        IsTableToken(converted) && InMailDomain(converted, domains)) {
      *text += converted + " " + target + "\n";
    }
  }
  return written;
}

}  // namespace

int RegenerateDomainAliases() {
  std::map<int, std::vector<AliasEntry>> aliases;
  if (ReadAliases(&aliases) < 0) return -1;
  Postfix settings;
  int rc = 0;
  for (const auto& domain : settings.GetMultiDomainMap()) {
    std::string text;
    if (IsDomainName(domain.second)) {
      for (const AliasEntry& entry : aliases[domain.first]) {
        text += AliasLine(entry.alias + "@" + domain.second, entry.members);
      }
    }
    if (WriteAliasMap(std::string(kMultiDomainDir) + "/local_alias_maps_" + std::to_string(domain.first), text) < 0) {
      rc = -1;
    }
  }
  std::string system;
  for (const AliasEntry& entry : aliases[0]) system += AliasLine(entry.alias, entry.members);
  if (WriteAliasMap(kSystemAliasMap, system) < 0) rc = -1;
  if (rc == 0) MAILLOG(LOG_NOTE_LEVEL, "domain aliases regenerated");
  return rc;
}

int RegenerateVirtualAliases() {
  // New directory users get their address in the primary domain first.
  MDOMAIN::API::Updater updater;
  if (!updater.Refresh()) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot refresh the domain store from the directory");
    return -1;
  }
  std::vector<std::string> domain_list;
  if (MailDomains(&domain_list) < 0) return -1;
  std::set<std::string> domains;
  for (const std::string& domain : domain_list) domains.insert(AsciiLower(domain));
  std::string text = "# Written by orva_set_config virtual_alias.\n";
  MDOMAIN::API::DomainUser users;
  size_t count = 0;
  auto take = [&text, &count, &domains](const std::string& user, const std::vector<std::string>& addresses) {
    count += AppendVirtualAliases(user, addresses, domains, &text);
  };
  if (!users.ForEachUser2Emails(false, take)) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to GetAllUser2EmailsMap");
    return -1;
  }
  if (WriteConfigFile(kVirtualAliasMap, text) < 0 || CompileMap(kVirtualAliasMap) < 0) return -1;
  MAILLOG(LOG_NOTE_LEVEL, "virtual aliases regenerated (%zu addresses)", count);
  return 0;
}

int RegenerateLocalRecipients() {
  ActiveDBHandler directory;
  if (directory.RefreshUserGroupName() < 0) return -1;
  if (GenerateValidUserList(UINT_MAX) < 0 || ActiveUserListHookAction() < 0) return -1;
  const int rc = CreateMissingMailDirs();
  MAILLOG(LOG_NOTE_LEVEL, "local recipients regenerated");
  return rc;
}

}  // namespace set_config
