// The local user and group files in memory, for lookups over many users
// (internal to the platform).
//
// With the files as the only source of the system's user database, every
// lookup by name scans /etc/passwd or /etc/group, so a walk over all users
// that asks for each one's groups grows with the square of their number.
// When /etc/nsswitch.conf names "files" alone for passwd and group, one
// pass of getpwent and getgrent fills this snapshot instead; it is read
// again when either file has changed (device, inode, size or modification
// time, checked at most once a second), and nsswitch.conf with them. With
// any other source, lookups go through NSS one by one.
#pragma once

#include <sys/types.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orva_platform {

class FilesDirectory {
 public:
  // The current snapshot, or null when the database is not the files alone
  // or cannot be read (then look up through NSS). Valid until the next call.
  static const FilesDirectory* Current();

  // The ids of user's groups as getgrouplist gives them: the primary group
  // first, then each group listing the user, in file order, once. False
  // when there is no such user.
  bool GroupIdsOf(const std::string& user, std::vector<gid_t>* gids) const;
  // The uid and primary gid of user, as getpwnam gives them (the first
  // entry of that name). False when there is no such user.
  bool UserIds(const std::string& user, uid_t* uid, gid_t* gid) const;
  // The name of the first group with id gid; null when there is none.
  const std::string* GroupName(gid_t gid) const;
  // True when a group of that name exists.
  bool HasGroup(const std::string& name) const;

 private:
  int Load();

  std::unordered_map<std::string, std::pair<uid_t, gid_t>> ids_;  // user -> uid, primary gid
  std::unordered_map<std::string, std::vector<gid_t>> member_of_;
  std::unordered_map<gid_t, std::string> group_name_;
  std::unordered_set<std::string> group_names_;
};

}  // namespace orva_platform
