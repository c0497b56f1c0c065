// The active-user store of the mail-service library: which directory users
// are enabled for the mail service, and the valid-user list derived from it.
//
// The users of the configured account type ("account_type": local, ldap or
// win, the latter within "win_domain_short_name"), except the service
// account, are the mail users. The store keeps them as "active_user/<uid>"
// with the user's name. The valid-user list is the Postfix lookup table
// "/var/packages/Brevant-Server/target/etc/valid_user_list", one
// "<name> OK" line per user; names holding blanks cannot be table keys and
// are left out (logged).
#pragma once

#include <string>
#include <vector>

// A connection to the active-user store.
class ActiveDBHandler {
 public:
  // Opens nothing until a call; the store is closed when the handler goes.
  ActiveDBHandler();
  // Brings the stored users in line with the directory: a renamed user's
  // record takes the new name, new users are added, users gone from the
  // directory are dropped. Groups are not kept in this store.
  // 0 on success, negative on failure (logged).
  int RefreshUserGroupName();
};

// Writes the list of valid mail users that the mail servers read, holding at
// most `maxUsers` users in name order (the largest unsigned value for no
// cap), replacing the file whole with root's ids.
// 0 or positive on success, negative on failure (logged).
int GenerateValidUserList(unsigned int maxUsers);

// Runs the actions that follow a new valid-user list: compiles it with the
// package's "postmap" (target/sbin), with root's ids.
// 0 or positive on success, negative on failure (logged).
int ActiveUserListHookAction();

// Fills `users` with the names of the users enabled for the mail service, in
// name order, as the last RefreshUserGroupName stored them.
// 0 or positive on success, negative on failure (logged).
int GetResultActivatedUserList(std::vector<std::string>& users);
