// Where the multiple-domain components keep domains, users, addresses and
// roles: records of the mail-service store (common/mailsvc/store.h), one
// fact per record, so that a reader lists one prefix and a writer touches
// only the records it changes.
//
//   domain/<id>                          the domain's name (1: the primary domain)
//   mdomain/additional/<id>/<name>       "" - <name> is an additional domain of domain <id>
//   mdomain/user/<uid>                   the user's name as the directory spells it
//                                        ("alice", "bob@example.com", "CORP\carol")
//   mdomain/address/<uid>/<address>      the id of the domain the address belongs to
//   mdomain/role/<id>/<uid>              the user's role in domain <id> ("user", "admin", ...)
//   mdomain/inited                       "yes" once the domain store was made
//
// Ids are decimal without leading zeros. Addresses and names are UTF-8 as
// given; an address may hold "/" (everything after the uid's "/" is the
// address). docs/mailsvc.md describes the same layout for administrators.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace mdomain_layout {

constexpr char kDomainPrefix[] = "domain/";
constexpr char kAdditionalPrefix[] = "mdomain/additional/";
constexpr char kUserPrefix[] = "mdomain/user/";
constexpr char kAddressPrefix[] = "mdomain/address/";
constexpr char kRolePrefix[] = "mdomain/role/";
constexpr char kInitedKey[] = "mdomain/inited";

std::string DomainKey(int domainId);
std::string AdditionalDomainKey(int domainId, const std::string& name);
std::string UserKey(uid_t uid);
std::string AddressKey(uid_t uid, const std::string& address);
std::string RoleKey(int domainId, uid_t uid);

// A uid in a record's key: decimal, without sign or leading zeros.
bool ParseUid(const std::string& text, uid_t* uid);

// Everything the domain store holds, read in one pass.
struct Snapshot {
  std::map<int, std::string> domains;                       // id -> name
  std::map<int, std::set<std::string>> additional;          // id -> additional domain names
  std::map<uid_t, std::string> users;                       // uid -> name
  std::map<uid_t, std::map<std::string, int>> addresses;    // uid -> address -> domain id
  std::map<int, std::map<uid_t, std::string>> roles;        // domain id -> uid -> role
};

// The parts of the domain store a reader needs, or'ed together.
enum SnapshotPart : unsigned {
  kDomains = 1,
  kAdditional = 2,
  kUsers = 4,
  kAddresses = 8,
  kRoles = 16,
  kEverything = 31,
};

// The user records, then the address records, one at a time in key order
// (so one user's addresses come together, in address order), without
// holding the whole part: for readers of every user. Records whose key does
// not parse are left out (logged). 0, negative when the store cannot be read
// (logged).
int ForEachUser(const std::function<void(uid_t uid, const std::string& name)>& take);
int ForEachAddress(const std::function<void(uid_t uid, const std::string& address, int domain_id)>& take);

// Reads the given parts of the domain store (the others stay empty). Records
// whose key does not parse are left out (logged). 0, negative when the store
// cannot be read (logged).
int ReadSnapshot(Snapshot* snapshot, unsigned parts = kEverything);

}  // namespace mdomain_layout
