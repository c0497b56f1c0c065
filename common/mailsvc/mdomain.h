// The multiple-domain components of the mail-service library: the domain
// store, the domains and the users' addresses and roles in each domain.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace MDOMAIN {

namespace DB {
// Selection of domains for Domain::List; a default-made filter has no
// condition and selects every domain.
struct DomainDBFilter {};
}  // namespace DB

namespace RECORD {
// One domain of the domain store.
class Domain {
 public:
  Domain(int idx, const std::string& name) : idx_(idx), name_(name) {}
  // The domain's index (its domain id; 1 is the primary domain).
  int GetDomainIdx() const;
  // The domain's name as configured (may be internationalised, in UTF-8).
  const std::string& GetDomainName() const { return name_; }

 private:
  int idx_;
  std::string name_;
};
}  // namespace RECORD

namespace API {

// Keeps the domain store in step with the configuration store.
class Updater {
 public:
  // Reads nothing until a call.
  Updater();
  // Rebuilds the domain store from the configuration. True on success.
  bool Refresh();
  // Creates the domain store when it does not exist yet (an existing one is
  // left alone). True on success.
  bool InitDBIfNotExists();
};

class Domain {
 public:
  // Appends every domain that `filter` selects to `records`. True on
  // success; false leaves `records` unspecified.
  static bool List(const DB::DomainDBFilter& filter,
                   std::vector<RECORD::Domain>& records);
};

// Users' addresses and their roles in the domains.
class DomainUser {
 public:
  // Reads nothing until a call.
  DomainUser();
  // Fills `user2emails` with every mail user and that user's addresses.
  // The flag picks which addresses are listed (the login map asks with
  // true, the address listing with false). True on success.
  bool GetAllUser2EmailsMap(bool flag,
                            std::map<std::string, std::vector<std::string>>& user2emails);
  // The same users and addresses one user at a time, in ascending order of
  // user name: take(user, addresses) is called once per user, and only
  // compact copies of the store records are held meanwhile, not a map of
  // every user (for a directory too large to hold as one). True on success;
  // false when the store cannot be read, before any call.
  using User2EmailsCallback = std::function<void(const std::string& user, const std::vector<std::string>& addresses)>;
  bool ForEachUser2Emails(bool flag, const User2EmailsCallback& take);
  // Appends the addresses of the user with id `uid` to `addresses`.
  // True on success (also for a user without addresses).
  bool GetMailAddresses(uid_t uid, std::vector<std::string>& addresses);
  // Appends the addresses of the user named `userName` to `addresses`.
  // True on success (also for a user without addresses).
  bool GetMailAddresses(const std::string& userName, std::vector<std::string>& addresses);
  // Appends the addresses of the user with the full name `fullName`,
  // those in additional domains included, to `addresses`. True on success.
  bool GetMailAddrIncludingAdditionalDomain(const std::string& fullName,
                                            std::vector<std::string>& addresses);
  // Fills `domainToUids` with, for each domain id, the uids of the users
  // that have no role in that domain. True on success.
  bool GetUsersWithoutRole(std::map<int, std::vector<uid_t>>& domainToUids);
  // Removes from the domain store every user that has no role in any
  // domain. True on success.
  bool RemoveUsersWithoutRole();
};

}  // namespace API
}  // namespace MDOMAIN
