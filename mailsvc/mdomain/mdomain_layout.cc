#include "mailsvc/mdomain/mdomain_layout.h"

#include <errno.h>
#include <stdlib.h>

#include <climits>

#include "common/log_line.h"
#include "common/mailsvc/store.h"

namespace mdomain_layout {
namespace {

// A decimal id without sign or leading zeros, up to max.
bool ParseId(const std::string& text, unsigned long max, unsigned long* id) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
      (text.size() > 1 && text[0] == '0')) {
    return false;
  }
  unsigned long value = strtoul(text.c_str(), nullptr, 10);
  if (value > max) return false;
  *id = value;
  return true;
}

bool ParseDomainId(const std::string& text, int* id) {
  unsigned long value;
  if (!ParseId(text, INT_MAX, &value)) return false;
  *id = static_cast<int>(value);
  return true;
}


// Splits "<first>/<rest>" (rest not empty).
bool SplitOnce(const std::string& text, std::string* first, std::string* rest) {
  size_t slash = text.find('/');
  if (slash == std::string::npos || slash + 1 == text.size()) return false;
  *first = text.substr(0, slash);
  *rest = text.substr(slash + 1);
  return true;
}

// The records under prefix, each with its key minus the prefix.
int ListUnder(const char* prefix, std::map<std::string, std::string>* records) {
  std::map<std::string, std::string> entries;
  if (mailsvc::BackendStore().List(prefix, &entries) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read the domain store records [%s]", prefix);
    return -1;
  }
  const size_t skip = std::char_traits<char>::length(prefix);
  for (auto& entry : entries) (*records)[entry.first.substr(skip)] = std::move(entry.second);
  return 0;
}

void Skip(const char* prefix, const std::string& rest) {
  MAILLOG(LOG_ERROR_LEVEL, "ignoring domain store record [%s%s]", prefix, rest.c_str());
}

}  // namespace

bool ParseUid(const std::string& text, uid_t* uid) {
  unsigned long value;
  if (!ParseId(text, UINT_MAX, &value)) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

std::string DomainKey(int domainId) { return kDomainPrefix + std::to_string(domainId); }
std::string AdditionalDomainKey(int domainId, const std::string& name) {
  return kAdditionalPrefix + std::to_string(domainId) + "/" + name;
}
std::string UserKey(uid_t uid) { return kUserPrefix + std::to_string(uid); }
std::string AddressKey(uid_t uid, const std::string& address) {
  return kAddressPrefix + std::to_string(uid) + "/" + address;
}
std::string RoleKey(int domainId, uid_t uid) {
  return kRolePrefix + std::to_string(domainId) + "/" + std::to_string(uid);
}

int ReadSnapshot(Snapshot* snapshot) {
  *snapshot = Snapshot();
  std::map<std::string, std::string> domains, additional, users, addresses, roles;
  if (ListUnder(kDomainPrefix, &domains) < 0 || ListUnder(kAdditionalPrefix, &additional) < 0 ||
      ListUnder(kUserPrefix, &users) < 0 || ListUnder(kAddressPrefix, &addresses) < 0 ||
      ListUnder(kRolePrefix, &roles) < 0) {
    return -1;
  }
  for (const auto& record : domains) {
    int id;
    if (ParseDomainId(record.first, &id)) {
      snapshot->domains[id] = record.second;
    } else {
      Skip(kDomainPrefix, record.first);
    }
  }
  for (const auto& record : additional) {
    std::string id_text, name;
    int id;
    if (SplitOnce(record.first, &id_text, &name) && ParseDomainId(id_text, &id)) {
      snapshot->additional[id].insert(name);
    } else {
      Skip(kAdditionalPrefix, record.first);
    }
  }
  for (const auto& record : users) {
    uid_t uid;
    if (ParseUid(record.first, &uid)) {
      snapshot->users[uid] = record.second;
    } else {
      Skip(kUserPrefix, record.first);
    }
  }
  for (const auto& record : addresses) {
    std::string uid_text, address;
    uid_t uid;
    int domain_id;
    if (SplitOnce(record.first, &uid_text, &address) && ParseUid(uid_text, &uid) &&
        ParseDomainId(record.second, &domain_id)) {
      snapshot->addresses[uid][address] = domain_id;
    } else {
      Skip(kAddressPrefix, record.first);
    }
  }
  for (const auto& record : roles) {
    std::string id_text, uid_text;
    int domain_id;
    uid_t uid;
    if (SplitOnce(record.first, &id_text, &uid_text) && ParseDomainId(id_text, &domain_id) &&
        ParseUid(uid_text, &uid)) {
      snapshot->roles[domain_id][uid] = record.second;
    } else {
      Skip(kRolePrefix, record.first);
    }
  }
  return 0;
}

}  // namespace mdomain_layout
