// The multiple-domain components over the store records of
// mdomain_layout.h: the domain list, the users' addresses and roles, and the
// refresh that keeps the users in step with the directory.
#include "common/mailsvc/mdomain.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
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

// The user's own addresses (own: pairs of address and domain id, in address
// order) in that order, then (with additional) the same local parts in each
// additional domain of the address's domain.
template <typename Own>
std::vector<std::string> AddressesOf(const Own& own, const std::map<int, std::set<std::string>>& additional_domains,
                                     bool additional) {
  std::vector<std::string> result;
  // The user's own addresses are the keys of their records: no two are the same.
  for (const auto& address : own) result.push_back(address.first);
  if (!additional || additional_domains.empty()) return result;
  std::set<std::string> seen(result.begin(), result.end());
  for (const auto& address : own) {
    auto names = additional_domains.find(address.second);
    size_t at = address.first.rfind('@');
    if (names == additional_domains.end() || at == std::string::npos) continue;
    for (const std::string& name : names->second) {
      std::string extra = address.first.substr(0, at + 1) + name;
      if (seen.insert(extra).second) result.push_back(extra);
    }
  }
  return result;
}

std::vector<std::string> AddressesOf(const Snapshot& snapshot, uid_t uid, bool additional) {
  auto found = snapshot.addresses.find(uid);
  if (found == snapshot.addresses.end()) return {};
  return AddressesOf(found->second, snapshot.additional, additional);
}

// Every user's address records, compact: the texts in blocks that never
// move, one small entry per record, and per user where its records are
// (records of one user come together, in address order).
class AddressTable {
 public:
  void Add(uid_t uid, const std::string& address, int domain_id) {
    if (users_.empty() || users_.back().uid != uid) users_.push_back({uid, static_cast<uint32_t>(records_.size()), 0});
    ++users_.back().count;
    records_.push_back({Keep(address), static_cast<uint32_t>(address.size()), domain_id});
  }
  // Ready for lookups, after the last Add.
  void Index() {
    std::stable_sort(users_.begin(), users_.end(), [](const User& a, const User& b) { return a.uid < b.uid; });
  }
  // The user's addresses with their domain ids, in address order.
  std::vector<std::pair<std::string, int>> Of(uid_t uid) const {
    std::vector<std::pair<std::string, int>> own;
    auto user = std::lower_bound(users_.begin(), users_.end(), uid,
                                 [](const User& entry, uid_t wanted) { return entry.uid < wanted; });
    // A uid whose records were split (store records out of key order) has
    // several entries, side by side after the sort.
    for (; user != users_.end() && user->uid == uid; ++user) {
      for (size_t i = user->first; i < size_t{user->first} + user->count; ++i) {
        own.emplace_back(std::string(records_[i].text, records_[i].size), records_[i].domain_id);
      }
    }
    return own;
  }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  struct Record {
    const char* text;
    uint32_t size;
    int domain_id;
  };
  struct User {
    uid_t uid;
    uint32_t first;
    uint32_t count;
  };

  const char* Keep(const std::string& text) {
    if (blocks_.empty() || used_ + text.size() > block_size_) {
      block_size_ = std::max(kBlockSize, text.size());
      blocks_.emplace_back(new char[block_size_]);
      used_ = 0;
    }
    char* kept = blocks_.back().get() + used_;
    memcpy(kept, text.data(), text.size());
    used_ += text.size();
    return kept;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_size_ = 0, used_ = 0;
  std::deque<Record> records_;  // grows without moving or copying what it holds
  std::vector<User> users_;
};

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
  return ForEachUser2Emails(flag, [&user2emails](const std::string& user, const std::vector<std::string>& addresses) {
    user2emails.emplace_hint(user2emails.end(), user, addresses);
  });
}

bool DomainUser::ForEachUser2Emails(bool flag, const User2EmailsCallback& take) {
  Snapshot domains;
  if (flag && mdomain_layout::ReadSnapshot(&domains, mdomain_layout::kAdditional) < 0) return false;
  // By name, then uid: users of one name come together, their addresses
  // joining in uid order.
  std::vector<std::pair<std::string, uid_t>> users;
  AddressTable table;
  if (mdomain_layout::ForEachUser([&users](uid_t uid, const std::string& name) { users.emplace_back(name, uid); }) <
          0 ||
      mdomain_layout::ForEachAddress([&table](uid_t uid, const std::string& address, int domain_id) {
        table.Add(uid, address, domain_id);
      }) < 0) {
    return false;
  }
  std::sort(users.begin(), users.end());
  table.Index();
  std::vector<std::string> addresses;
  for (size_t i = 0; i < users.size();) {
    const std::string& name = users[i].first;
    addresses = AddressesOf(table.Of(users[i].second), domains.additional, flag);
    // Another uid of the same name: its addresses join, each once.
    for (++i; i < users.size() && users[i].first == name; ++i) {
      for (std::string& address : AddressesOf(table.Of(users[i].second), domains.additional, flag)) {
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
          addresses.push_back(std::move(address));
        }
      }
    }
    take(name, addresses);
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
