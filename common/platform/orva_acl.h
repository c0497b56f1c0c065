// Access-control lists of files and folders. An ACL is an ordered list of
// entries (ACEs); its textual form of one entry is
// "kind:name:type:permissions:inheritance", as in
// "user:Brevant-Server:allow:rwxpdDaARWcCo:fd--", with 13 permission letters
// (a "-" for a permission not given) and 4 inheritance letters.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Principal kinds.
enum { ORVA_ACL_KIND_USER = 1, ORVA_ACL_KIND_GROUP = 2, ORVA_ACL_KIND_EVERYONE = 3, ORVA_ACL_KIND_OWNER = 4 };
// Entry types.
enum { ORVA_ACL_ALLOW = 1, ORVA_ACL_DENY = 2 };
// Permission bits, in the order of their letters "rwxpdDaARWcCo".
enum {
  ORVA_ACL_PERM_READ_DATA = 1 << 0,         // r
  ORVA_ACL_PERM_WRITE_DATA = 1 << 1,        // w
  ORVA_ACL_PERM_EXECUTE = 1 << 2,           // x
  ORVA_ACL_PERM_APPEND_DATA = 1 << 3,       // p
  ORVA_ACL_PERM_DELETE = 1 << 4,            // d
  ORVA_ACL_PERM_DELETE_CHILD = 1 << 5,      // D
  ORVA_ACL_PERM_READ_ATTRIBUTES = 1 << 6,   // a
  ORVA_ACL_PERM_WRITE_ATTRIBUTES = 1 << 7,  // A
  ORVA_ACL_PERM_READ_XATTR = 1 << 8,        // R
  ORVA_ACL_PERM_WRITE_XATTR = 1 << 9,       // W
  ORVA_ACL_PERM_READ_ACL = 1 << 10,         // c
  ORVA_ACL_PERM_WRITE_ACL = 1 << 11,        // C
  ORVA_ACL_PERM_CHANGE_OWNER = 1 << 12,     // o
};
// Inheritance bits, in the order of their letters "fdin".
enum {
  ORVA_ACL_INHERIT_FILE = 1 << 0,       // f: inherited by files
  ORVA_ACL_INHERIT_DIR = 1 << 1,        // d: inherited by folders
  ORVA_ACL_INHERIT_ONLY = 1 << 2,       // i: applies to children only
  ORVA_ACL_INHERIT_NO_PROPAGATE = 1 << 3,  // n: inherited one level only
};

// One parsed entry.
typedef struct ORVA_ACE {
  int kind;              // ORVA_ACL_KIND_*
  uint32_t id;           // uid or gid for user and group kinds, else 0
  int type;              // ORVA_ACL_ALLOW or ORVA_ACL_DENY
  uint32_t permissions;  // ORVA_ACL_PERM_* bits
  uint32_t inheritance;  // ORVA_ACL_INHERIT_* bits
} ORVA_ACE;

// The entries of an ACL, in order.
typedef struct ORVA_ACE_LIST {
  size_t count;
  size_t capacity;
  ORVA_ACE* entries;
} ORVA_ACE_LIST;

// An ACL read from a file; owned by the caller, released with ORVAACLFree.
typedef struct ORVA_ACL {
  ORVA_ACE_LIST aces;
} ORVA_ACL;

// Text forms of ORVAACLAceFromStr.
enum { ORVA_ACL_TEXT = 1 };
// Parses one entry in text form `format` (ORVA_ACL_TEXT) into *entry; the
// principal's name is looked up in the user or group database. 0, negative
// on failure (bad text, unknown principal).
int ORVAACLAceFromStr(int format, const char* text, ORVA_ACE* entry);

// ORVAACLGet flags.
enum { ORVA_ACL_GET_EXPLICIT = 2 };  // the entries set on the file itself
// Reads the ACL of `path` (`fd` -1) or of the open file `fd` into a new
// *acl. A path is opened without following a symbolic link in its last
// component; a caller that must not be led elsewhere by a link on the way
// opens the file itself and passes the descriptor. `flags` is ORVA_ACL_GET_EXPLICIT. 1 when the file has an ACL, 0 when
// it has none (*acl is then an empty ACL that may be filled and set), negative
// on failure (*acl NULL).
int ORVAACLGet(const char* path, int fd, int flags, ORVA_ACL** acl);
// Replaces the whole ACL of `path` (`fd` -1) or of the open file `fd` with
// `acl`, all or nothing. 0, negative on failure.
int ORVAACLSet(const char* path, int fd, const ORVA_ACL* acl);
// Appends `entry` to the ACL of `path` unless an equal entry is present.
// 0, negative on failure.
int ORVAACLAdd(const char* path, const ORVA_ACE* entry);
// The same for the open file `fd`: the read and the write act on that one
// file, whatever happens to its path meanwhile.
int ORVAACLAddFd(int fd, const ORVA_ACE* entry);
// The index of the first entry of `list` equal to `search` in principal,
// type, permissions and inheritance (`flags` 0), negative when there is none.
int ORVAACLAceFind(const ORVA_ACE_LIST* list, const ORVA_ACE* search, int flags);
// Removes from `acl` every entry equal to `search` in principal, type and
// permissions, whatever its inheritance (`flags` 0). The number removed,
// negative on failure.
int ORVAACLAceRemove(ORVA_ACL* acl, const ORVA_ACE* search, int flags);
// Releases an ACL of ORVAACLGet. NULL is accepted.
void ORVAACLFree(ORVA_ACL* acl);
