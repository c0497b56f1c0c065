/*
 * Turns the domain store's keys to and from ids. Builders join a prefix and decimal ids with "/".
 * Readers list one prefix, cut it off, split the rest at its first "/" and parse each id strictly,
 * logging and dropping any record that does not parse. ForEachUser and ForEachAddress stream
 * records one at a time through ForEachUnder, and ReadSnapshot gathers the chosen parts into maps.
 * Ids refuse leading zeros, signs and values out of range, so each id has exactly one key.
 */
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
  // UINT_MAX, 4294967295, has ten digits, so longer text can never fit. The leading-zero test
  // keeps "0" but turns away "01025", so mdomain/user/01025 cannot shadow mdomain/user/1025.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
      (text.size() > 1 && text[0] == '0')) {
    return false;
  }
  unsigned long value = strtoul(text.c_str(), nullptr, 10);
  // The range check comes after parsing. "2147483648" passes the text test but exceeds INT_MAX for
  // a domain id, so it is refused here.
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
  // Splitting at the first slash leaves later slashes in rest: "1025/a/b@x" gives "1025" and
  // "a/b@x". A trailing slash such as "1025/" fails here, while an empty first part is left for
  // the id parser to refuse.
  if (slash == std::string::npos || slash + 1 == text.size()) return false;
  first->assign(text, 0, slash);
  rest->assign(text, slash + 1, std::string::npos);
  return true;
}

// Calls take(rest, value) for each record under prefix, rest being its key
// minus the prefix, in key order, one record at a time. 0, or -1 when the
// store cannot be read (logged).
template <typename Take>
int ForEachUnder(const char* prefix, Take take) {
  const size_t skip = std::char_traits<char>::length(prefix);
  std::string rest;
  // rest is one buffer reused for every record, so take must copy what it keeps. Records already
  // handed to take stay taken if the listing later fails.
  if (mailsvc::BackendStore().ListEach(prefix, [&](const std::string& key, const std::string& value) {
        rest.assign(key, skip, std::string::npos);
        take(rest, value);
      }) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read the domain store records [%s]", prefix);
    return -1;
  }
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
  // The address goes in unchanged after the uid's slash. AddressKey(1025, "a/b@x") gives
  // "mdomain/address/1025/a/b@x", which SplitOnce reads back as 1025 and "a/b@x".
  return kAddressPrefix + std::to_string(uid) + "/" + address;
}
std::string RoleKey(int domainId, uid_t uid) {
  return kRolePrefix + std::to_string(domainId) + "/" + std::to_string(uid);
}

int ForEachUser(const std::function<void(uid_t uid, const std::string& name)>& take) {
  return ForEachUnder(kUserPrefix, [&take](const std::string& rest, const std::string& value) {
    uid_t uid;
    if (ParseUid(rest, &uid)) {
      take(uid, value);
    } else {
      Skip(kUserPrefix, rest);
    }
  });
}

int ForEachAddress(const std::function<void(uid_t uid, const std::string& address, int domain_id)>& take) {
  // Both buffers live outside the callback and are overwritten for each record. A record is also
  // dropped when its value is not a domain id, such as "one".
  std::string uid_text, address;
  return ForEachUnder(kAddressPrefix, [&](const std::string& rest, const std::string& value) {
    uid_t uid;
    int domain_id;
    if (!SplitOnce(rest, &uid_text, &address) || !ParseUid(uid_text, &uid) || !ParseDomainId(value, &domain_id)) {
      Skip(kAddressPrefix, rest);
      return;
    }
    take(uid, address, domain_id);
  });
}

// Records come in key order, so a map filled from them mostly grows at its
// end (emplace_hint), and one user's addresses come together.
int ReadSnapshot(Snapshot* snapshot, unsigned parts) {
  *snapshot = Snapshot();
  // Each requested part is read in turn. The first failure returns -1, leaving earlier parts, and
  // whatever the failing part had reached, filled.
  if ((parts & kDomains) && ForEachUnder(kDomainPrefix, [snapshot](const std::string& rest, const std::string& value) {
        int id;
        if (ParseDomainId(rest, &id)) {
          snapshot->domains.emplace_hint(snapshot->domains.end(), id, value);
        } else {
          Skip(kDomainPrefix, rest);
        }
      }) < 0) {
    return -1;
  }
  if ((parts & kAdditional) &&
      ForEachUnder(kAdditionalPrefix, [snapshot](const std::string& rest, const std::string&) {
        std::string id_text, name;
        int id;
        if (SplitOnce(rest, &id_text, &name) && ParseDomainId(id_text, &id)) {
          // The record's value is ignored, since the key alone carries the name. A name seen twice
          // is kept once.
          snapshot->additional[id].insert(std::move(name));
        } else {
          Skip(kAdditionalPrefix, rest);
        }
      }) < 0) {
    return -1;
  }
  if ((parts & kUsers) && ForEachUser([snapshot](uid_t uid, const std::string& name) {
        snapshot->users.emplace_hint(snapshot->users.end(), uid, name);
      }) < 0) {
    return -1;
  }
  if (parts & kAddresses) {
    auto user = snapshot->addresses.end();
    int rc = ForEachAddress([snapshot, &user](uid_t uid, const std::string& address, int domain_id) {
      // user caches the entry of the last uid seen. One uid's keys share the "<uid>/" prefix, so
      // they arrive together, and a new entry is made only when the uid changes.
      if (user == snapshot->addresses.end() || user->first != uid) {
        user = snapshot->addresses.emplace_hint(snapshot->addresses.end(), uid, std::map<std::string, int>());
      }
      user->second.emplace_hint(user->second.end(), address, domain_id);
    });
    if (rc < 0) return -1;
  }
  if ((parts & kRoles) && ForEachUnder(kRolePrefix, [snapshot](const std::string& rest, const std::string& value) {
        std::string id_text, uid_text;
        int domain_id;
        uid_t uid;
        if (SplitOnce(rest, &id_text, &uid_text) && ParseDomainId(id_text, &domain_id) && ParseUid(uid_text, &uid)) {
          snapshot->roles[domain_id][uid] = value;
        } else {
          Skip(kRolePrefix, rest);
        }
      }) < 0) {
    return -1;
  }
  return 0;
}

}  // namespace mdomain_layout
