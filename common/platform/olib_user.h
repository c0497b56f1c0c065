// Users and groups of the appliance's directory, read through the system's
// user database (NSS: local files, LDAP, a Windows domain).
//
// Local users have a uid of 1024 or more and a plain name (not the overflow
// id 65534). Windows-domain users are named "DOMAIN\user", LDAP users
// "user@domain". A user's real name is the first comma-separated field of
// the GECOS field.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "common/platform/olibc_str.h"

// User kinds of OLIBUserEnum; they may be combined.
enum {
  OLIB_USER_LOCAL = 1,
  OLIB_USER_DOMAIN = 2,
  OLIB_USER_LDAP = 8,
};
// Appends to `list` the names of the users of the kinds in `type`, in the
// user database's order, as the database spells them ("DOMAIN\user",
// "user@domain"). `domain`, when not NULL, keeps only the Windows-domain users
// of that short domain name (compared without regard to case). The number of
// names appended, negative on failure (bad type, no memory, database error).
int OLIBUserEnum(POLIBC_SZLIST list, int type, const char* domain);

// Copies the real name of user `name` into `buffer`: the first GECOS field,
// or the user name when that field is empty. 0, negative on failure (no such
// user, buffer too small).
int OLIBUserRealNameGet(const char* name, char* buffer, size_t size);

// The names of the groups user `name` belongs to (primary group first), as a
// list the caller frees with OLIBCSzListFree. `flags` must be 0. NULL on
// failure (no such user, no memory).
POLIBC_SZLIST OLIBGroupInfoListGet(const char* name, int flags);
// The groups of user `name` as a hash from the group id (decimal text) to the
// group name, which the caller frees with OLIBCSzHashFree. `flags` must be 0;
// `capacity` is the hash's starting size (0: 64). NULL on failure.
POLIBC_SZHASH OLIBGroupInfoHashGet(const char* name, int flags, int capacity);
// Copies the display name of group `name` into `buffer`. The system's group
// database keeps no description, so a group's display name is its name. 0,
// -1 when there is no such group or the buffer is too small.
int OLIBGroupRealNameGet(const char* name, char* buffer, size_t size);

// The uid and primary gid of user `name`. 0, negative when the user is
// unknown (the last error set, nothing logged).
int ORVAUserGetUGID(const char* name, uid_t* uid, gid_t* gid);
