// The multiple-domain components over the store records of
// mdomain_layout.h: the domain list, the users' addresses and roles, and the
// refresh that keeps the users in step with the directory.
#include "common/mailsvc/mdomain.h"

#include <algorithm>
#include <set>

#include "common/log_line.h"
#include "common/mailsvc/active_users.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/store.h"
#include "mailsvc/mdomain/mdomain_layout.h"

namespace {

using mdomain_layout::Snapshot;

// The role a user gets in the primary domain when the refresh first sees it.
const char kDefaultRole[] = "user";
// The active-user store's records (active_users.cc): "active_user/<uid>" = name.
const char kActiveUserPrefix[] = "active_user/";
constexpr int kPrimaryDomain = 1;

int Put(const std::string& key, const std::string& value) {
  return mailsvc::BackendStore().Put(key, value) == 0 ? 0 : -1;
}
int Delete(const std::string& key) { return mailsvc::BackendStore().Delete(key) == 0 ? 0 : -1; }

// The local part a directory name gives an address: "bob" of "bob@example.com"
// (LDAP) and "carol" of "CORP\carol" (Windows domain).
std::string LocalPart(const std::string& name) {
  size_t at = name.rfind('@');
  std::string local = at == std::string::npos ? name : name.substr(0, at);
  size_t backslash = local.rfind('\\');
  return backslash == std::string::npos ? local : local.substr(backslash + 1);
}

// The user's own addresses in address order, then (with additional) the same
// local parts in each additional domain of the address's domain.
std::vector<std::string> AddressesOf(const Snapshot& snapshot, uid_t uid, bool additional) {
  std::vector<std::string> result;
  auto found = snapshot.addresses.find(uid);
  if (found == snapshot.addresses.end()) return result;
  // The user's own addresses are the keys of a map: no two are the same.
  for (const auto& address : found->second) result.push_back(address.first);
  if (!additional || snapshot.additional.empty()) return result;
  std::set<std::string> seen(result.begin(), result.end());
  for (const auto& address : found->second) {
    auto names = snapshot.additional.find(address.second);
    size_t at = address.first.rfind('@');
    if (names == snapshot.additional.end() || at == std::string::npos) continue;
    for (const std::string& name : names->second) {
      std::string extra = address.first.substr(0, at + 1) + name;
      if (seen.insert(extra).second) result.push_back(extra);
    }
  }
  return result;
}

// The uid of the user named name; false when there is none (logged).
bool FindUser(const Snapshot& snapshot, const std::string& name, uid_t* uid) {
  for (const auto& user : snapshot.users) {
    if (user.second == name) {
      *uid = user.first;
      return true;
    }
  }
  MAILLOG(LOG_ERROR_LEVEL, "no domain user named [%s]", name.c_str());
  return false;
}

bool HasAnyRole(const Snapshot& snapshot, uid_t uid) {
  for (const auto& domain : snapshot.roles) {
    if (domain.second.count(uid)) return true;
  }
  return false;
}

// Removes every record of the user. 0, negative on failure.
int RemoveUser(const Snapshot& snapshot, uid_t uid) {
  int rc = 0;
  auto addresses = snapshot.addresses.find(uid);
  if (addresses != snapshot.addresses.end()) {
    for (const auto& address : addresses->second) {
      if (Delete(mdomain_layout::AddressKey(uid, address.first)) < 0) rc = -1;
    }
  }
  for (const auto& domain : snapshot.roles) {
    if (domain.second.count(uid) && Delete(mdomain_layout::RoleKey(domain.first, uid)) < 0) rc = -1;
  }
  if (Delete(mdomain_layout::UserKey(uid)) < 0) rc = -1;
  return rc;
}

// Sets the primary domain's name from "smtp_main_domain" when that is set.
int SyncPrimaryDomain(Snapshot* snapshot) {
  Postfix settings;
  if (settings.LoadSettings() < 0) return -1;
  const std::string name = boost::any_cast<Value<std::string>>(settings.Get("smtp_main_domain")).value;
  auto found = snapshot->domains.find(kPrimaryDomain);
  if (name.empty() || (found != snapshot->domains.end() && found->second == name)) return 0;
  snapshot->domains[kPrimaryDomain] = name;
  return Put(mdomain_layout::DomainKey(kPrimaryDomain), name);
}

// Adds new directory users (with their default address and role in the
// primary domain), follows renames, and drops users gone from the directory.
int SyncUsers(const Snapshot& snapshot) {
  std::map<std::string, std::string> active;
  if (mailsvc::BackendStore().List(kActiveUserPrefix, &active) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read the active users");
    return -1;
  }
  std::map<uid_t, std::string> directory;
  for (const auto& record : active) {
    const std::string uid_text = record.first.substr(sizeof(kActiveUserPrefix) - 1);
    char* end = nullptr;
    unsigned long uid = strtoul(uid_text.c_str(), &end, 10);
    if (uid_text.empty() || *end != '\0') continue;
    directory[static_cast<uid_t>(uid)] = record.second;
  }
  int rc = 0;
  auto primary = snapshot.domains.find(kPrimaryDomain);
  for (const auto& user : directory) {
    auto known = snapshot.users.find(user.first);
    if (known != snapshot.users.end()) {
      if (known->second != user.second && Put(mdomain_layout::UserKey(user.first), user.second) < 0) rc = -1;
      continue;
    }
    if (Put(mdomain_layout::UserKey(user.first), user.second) < 0) rc = -1;
    if (primary == snapshot.domains.end()) continue;
    const std::string address = LocalPart(user.second) + "@" + primary->second;
    if (Put(mdomain_layout::AddressKey(user.first, address), std::to_string(kPrimaryDomain)) < 0 ||
        Put(mdomain_layout::RoleKey(kPrimaryDomain, user.first), kDefaultRole) < 0) {
      rc = -1;
    }
  }
  for (const auto& user : snapshot.users) {
    if (!directory.count(user.first) && RemoveUser(snapshot, user.first) < 0) rc = -1;
  }
  return rc;
}

// Drops addresses, roles and additional domains of domains that are gone.
int DropRecordsOfRemovedDomains(const Snapshot& snapshot) {
  int rc = 0;
  for (const auto& user : snapshot.addresses) {
    for (const auto& address : user.second) {
      if (!snapshot.domains.count(address.second) &&
          Delete(mdomain_layout::AddressKey(user.first, address.first)) < 0) {
        rc = -1;
      }
    }
  }
  for (const auto& domain : snapshot.roles) {
    if (snapshot.domains.count(domain.first)) continue;
    for (const auto& role : domain.second) {
      if (Delete(mdomain_layout::RoleKey(domain.first, role.first)) < 0) rc = -1;
    }
  }
  for (const auto& domain : snapshot.additional) {
    if (snapshot.domains.count(domain.first)) continue;
    for (const std::string& name : domain.second) {
      if (Delete(mdomain_layout::AdditionalDomainKey(domain.first, name)) < 0) rc = -1;
    }
  }
  return rc;
}

}  // namespace

namespace MDOMAIN {

namespace RECORD {
int Domain::GetDomainIdx() const { return idx_; }
}  // namespace RECORD

namespace API {

Updater::Updater() = default;

bool Updater::Refresh() {
  ActiveDBHandler directory;
  if (directory.RefreshUserGroupName() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot refresh the users from the directory");
    return false;
  }
  Snapshot snapshot;
  if (mdomain_layout::ReadSnapshot(&snapshot) < 0 || SyncPrimaryDomain(&snapshot) < 0) return false;
  int rc = SyncUsers(snapshot);
  // Re-read: SyncUsers removed users whose records must not be touched twice.
  if (mdomain_layout::ReadSnapshot(&snapshot) < 0 || DropRecordsOfRemovedDomains(snapshot) < 0) rc = -1;
  if (rc < 0) MAILLOG(LOG_ERROR_LEVEL, "domain store refresh incomplete");
  return rc == 0;
}

bool Updater::InitDBIfNotExists() {
  std::string inited;
  int rc = mailsvc::BackendStore().Get(mdomain_layout::kInitedKey, &inited);
  if (rc == 0 && inited == "yes") return true;
  if (rc == mailsvc::kStoreError) return false;
  if (!Refresh()) return false;
  return Put(mdomain_layout::kInitedKey, "yes") == 0;
}

bool Domain::List(const DB::DomainDBFilter&, std::vector<RECORD::Domain>& records) {
  Snapshot snapshot;
  if (mdomain_layout::ReadSnapshot(&snapshot) < 0) return false;
  for (const auto& domain : snapshot.domains) records.emplace_back(domain.first, domain.second);
  return true;
}

DomainUser::DomainUser() = default;

bool DomainUser::GetAllUser2EmailsMap(bool flag,
                                      std::map<std::string, std::vector<std::string>>& user2emails) {
  Snapshot snapshot;
  const unsigned parts = mdomain_layout::kUsers | mdomain_layout::kAddresses | (flag ? unsigned{mdomain_layout::kAdditional} : 0u);
  if (mdomain_layout::ReadSnapshot(&snapshot, parts) < 0) return false;
  for (const auto& user : snapshot.users) {
    std::vector<std::string>& addresses = user2emails[user.second];
    std::vector<std::string> found = AddressesOf(snapshot, user.first, flag);
    if (addresses.empty()) {
      addresses = std::move(found);
      continue;
    }
    // Another uid of the same name: its addresses join, each once.
    for (std::string& address : found) {
      if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
        addresses.push_back(std::move(address));
      }
    }
  }
  return true;
}

bool DomainUser::GetMailAddresses(uid_t uid, std::vector<std::string>& addresses) {
  Snapshot snapshot;
  if (mdomain_layout::ReadSnapshot(&snapshot) < 0) return false;
  if (!snapshot.users.count(uid)) {
    MAILLOG(LOG_ERROR_LEVEL, "no domain user with uid %u", static_cast<unsigned>(uid));
    return false;
  }
  for (std::string& address : AddressesOf(snapshot, uid, false)) addresses.push_back(std::move(address));
  return true;
}

bool DomainUser::GetMailAddresses(const std::string& userName, std::vector<std::string>& addresses) {
  Snapshot snapshot;
  uid_t uid;
  if (mdomain_layout::ReadSnapshot(&snapshot) < 0 || !FindUser(snapshot, userName, &uid)) return false;
  for (std::string& address : AddressesOf(snapshot, uid, false)) addresses.push_back(std::move(address));
  return true;
}

bool DomainUser::GetMailAddrIncludingAdditionalDomain(const std::string& fullName,
                                                      std::vector<std::string>& addresses) {
  Snapshot snapshot;
  uid_t uid;
  if (mdomain_layout::ReadSnapshot(&snapshot) < 0 || !FindUser(snapshot, fullName, &uid)) return false;
  for (std::string& address : AddressesOf(snapshot, uid, true)) addresses.push_back(std::move(address));
  return true;
}

bool DomainUser::GetUsersWithoutRole(std::map<int, std::vector<uid_t>>& domainToUids) {
  Snapshot snapshot;
  if (mdomain_layout::ReadSnapshot(&snapshot) < 0) return false;
  // A user is a member of the domains it holds addresses in.
  for (const auto& user : snapshot.addresses) {
    std::set<int> member_of;
    for (const auto& address : user.second) member_of.insert(address.second);
    for (int domain_id : member_of) {
      auto roles = snapshot.roles.find(domain_id);
      if (roles == snapshot.roles.end() || !roles->second.count(user.first)) {
        domainToUids[domain_id].push_back(user.first);
      }
    }
  }
  return true;
}

bool DomainUser::RemoveUsersWithoutRole() {
  Snapshot snapshot;
  if (mdomain_layout::ReadSnapshot(&snapshot) < 0) return false;
  int rc = 0;
  for (const auto& user : snapshot.users) {
    if (HasAnyRole(snapshot, user.first)) continue;
    if (RemoveUser(snapshot, user.first) < 0) {
      rc = -1;
    } else {
      MAILLOG(LOG_NOTE_LEVEL, "removed domain user %u [%s]: no role in any domain",
              static_cast<unsigned>(user.first), user.second.c_str());
    }
  }
  return rc == 0;
}

}  // namespace API
}  // namespace MDOMAIN
