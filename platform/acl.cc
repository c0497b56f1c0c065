// Access-control lists of the mail store.
//
// The entry list of a file or folder is its own record, kept as text in the
// extended attribute "trusted.orva.acl" (only root can read or change the
// trusted namespace, so a user cannot forge entries):
//
//   orva-acl 1
//   user:1024:allow:rwxpd--------:fd--
//   group:100:allow:r------------:----
//
// one entry a line, the principal by id so that a renamed account keeps its
// entries. What the kernel can enforce is applied as POSIX ACLs through
// libacl at the same time: every allow entry of a user or a group becomes
//   - an entry of the access ACL, unless it is inherit-only ("i"), and
//   - on a folder, an entry of the default ACL when it is inherited by files
//     or folders ("f" or "d"), so new mail files and folders receive it,
// with the 13 permissions folded into POSIX's three: r from r; w from w, p
// (append, or add a subfolder) and D (delete a child); x from x. The base
// entries (owner, group, other) come from the file's mode. Deny entries, the
// "everyone" and "owner" kinds and the one-level limit "n" are kept in the
// record only: POSIX ACLs cannot express them.
//
// ORVAACLSet writes the access ACL, the default ACL and the record in that
// order and puts every part back as it was when a later part fails, so a
// failed set leaves the old ACL.
#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/orva_acl.h"
#include "platform/acl_calls.h"

namespace {

const char kRecordAttribute[] = "trusted.orva.acl";
const char kRecordHeader[] = "orva-acl 1";
const char kPermissionLetters[] = "rwxpdDaARWcCo";
const char kInheritanceLetters[] = "fdin";
constexpr size_t kPermissionCount = 13;
constexpr size_t kInheritanceCount = 4;

struct KindName {
  int kind;
  const char* name;
};
const KindName kKinds[] = {{ORVA_ACL_KIND_USER, "user"},
                           {ORVA_ACL_KIND_GROUP, "group"},
                           {ORVA_ACL_KIND_EVERYONE, "everyone"},
                           {ORVA_ACL_KIND_OWNER, "owner"}};

int Fail(int code, const char* file, int line) {
  OLIBCErrSet(code, file, line);
  return -1;
}
#define FAIL(code) Fail((code), __FILE__, __LINE__)

int KindFromName(const std::string& name) {
  for (const KindName& k : kKinds)
    if (name == k.name) return k.kind;
  return 0;
}

const char* KindToName(int kind) {
  for (const KindName& k : kKinds)
    if (kind == k.kind) return k.name;
  return nullptr;
}

// Reads a fixed-width letter field: position i holds letters[i] or "-".
bool ParseLetters(const std::string& text, const char* letters, size_t count, uint32_t* bits) {
  if (text.size() != count) return false;
  *bits = 0;
  for (size_t i = 0; i < count; ++i) {
    if (text[i] == letters[i]) {
      *bits |= 1u << i;
    } else if (text[i] != '-') {
      return false;
    }
  }
  return true;
}

std::string Letters(uint32_t bits, const char* letters, size_t count) {
  std::string text(count, '-');
  for (size_t i = 0; i < count; ++i)
    if (bits & (1u << i)) text[i] = letters[i];
  return text;
}

// Splits "kind:principal:type:permissions:inheritance". The principal is
// everything between the first and the third-last colon, so a name holding a
// colon still parses.
bool SplitEntry(const std::string& text, std::string* kind, std::string* principal,
                std::string* type, std::string* permissions, std::string* inheritance) {
  size_t first = text.find(':');
  size_t last = text.rfind(':');
  if (first == std::string::npos || last == first) return false;
  size_t middle = text.rfind(':', last - 1);
  if (middle == std::string::npos || middle == first) return false;
  size_t type_start = text.rfind(':', middle - 1);
  if (type_start == std::string::npos || type_start < first) return false;
  *kind = text.substr(0, first);
  if (type_start == first) return false;  // no principal field at all
  *principal = text.substr(first + 1, type_start - first - 1);
  *type = text.substr(type_start + 1, middle - type_start - 1);
  *permissions = text.substr(middle + 1, last - middle - 1);
  *inheritance = text.substr(last + 1);
  return true;
}

// Parses the fields after the principal; the principal is resolved by the
// caller (a name in the text form, an id in the record).
bool ParseRest(const std::string& type, const std::string& permissions,
               const std::string& inheritance, ORVA_ACE* entry) {
  if (type == "allow") {
    entry->type = ORVA_ACL_ALLOW;
  } else if (type == "deny") {
    entry->type = ORVA_ACL_DENY;
  } else {
    return false;
  }
  return ParseLetters(permissions, kPermissionLetters, kPermissionCount, &entry->permissions) &&
         ParseLetters(inheritance, kInheritanceLetters, kInheritanceCount, &entry->inheritance);
}

bool ParseId(const std::string& text, uint32_t* id) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long value = strtoul(text.c_str(), nullptr, 10);
  if (value > 0xFFFFFFFEul) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

std::string RecordLine(const ORVA_ACE& entry) {
  return std::string(KindToName(entry.kind)) + ":" + std::to_string(entry.id) + ":" +
         (entry.type == ORVA_ACL_ALLOW ? "allow" : "deny") + ":" +
         Letters(entry.permissions, kPermissionLetters, kPermissionCount) + ":" +
         Letters(entry.inheritance, kInheritanceLetters, kInheritanceCount);
}

bool ValidEntry(const ORVA_ACE& entry) {
  return KindToName(entry.kind) && (entry.type == ORVA_ACL_ALLOW || entry.type == ORVA_ACL_DENY) &&
         entry.permissions < (1u << kPermissionCount) && entry.inheritance < (1u << kInheritanceCount);
}

int Push(ORVA_ACE_LIST* list, const ORVA_ACE& entry) {
  if (list->count == list->capacity) {
    size_t capacity = list->capacity ? list->capacity * 2 : 8;
    void* grown = realloc(list->entries, capacity * sizeof(ORVA_ACE));
    if (!grown) return FAIL(OLIBC_ERR_NO_MEMORY);
    list->entries = static_cast<ORVA_ACE*>(grown);
    list->capacity = capacity;
  }
  list->entries[list->count++] = entry;
  return 0;
}

ORVA_ACL* NewAcl() {
  ORVA_ACL* acl = static_cast<ORVA_ACL*>(calloc(1, sizeof(ORVA_ACL)));
  if (!acl) FAIL(OLIBC_ERR_NO_MEMORY);
  return acl;
}

// Parses the record text into acl. 0, negative on a damaged record.
int ParseRecord(const std::string& text, ORVA_ACL* acl) {
  size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (header) {
      if (line != kRecordHeader) return FAIL(OLIBC_ERR_BAD_DATA);
      header = false;
      continue;
    }
    std::string kind, principal, type, permissions, inheritance;
    ORVA_ACE entry{};
    if (!SplitEntry(line, &kind, &principal, &type, &permissions, &inheritance) ||
        !(entry.kind = KindFromName(kind)) || !ParseId(principal, &entry.id) ||
        !ParseRest(type, permissions, inheritance, &entry))
      return FAIL(OLIBC_ERR_BAD_DATA);
    if (Push(&acl->aces, entry) < 0) return -1;
  }
  return header ? FAIL(OLIBC_ERR_BAD_DATA) : 0;
}

std::string RecordText(const ORVA_ACL& acl) {
  std::string text = kRecordHeader;
  for (size_t i = 0; i < acl.aces.count; ++i) text += "\n" + RecordLine(acl.aces.entries[i]);
  return text;
}

// Opens the file itself, never a symbolic link in its place.
int OpenTarget(const char* path, int fd) {
  if (fd >= 0) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) OLIBC_ERR_SET_ERRNO(errno);
    return copy;
  }
  if (!path || !*path) return FAIL(OLIBC_ERR_INVALID);
  int opened = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) OLIBC_ERR_SET_ERRNO(errno);
  return opened;
}

// The record of the open file: 1 with its text, 0 when it has none,
// negative on failure.
int ReadRecord(int fd, std::string* text) {
  for (;;) {
    ssize_t size = fgetxattr(fd, kRecordAttribute, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) return 0;
      OLIBC_ERR_SET_ERRNO(errno);
      return -1;
    }
    text->assign(static_cast<size_t>(size), '\0');
    ssize_t got = fgetxattr(fd, kRecordAttribute, &(*text)[0], text->size());
    if (got < 0 && errno == ERANGE) continue;  // grew between the two calls
    if (got < 0) {
      OLIBC_ERR_SET_ERRNO(errno);
      return -1;
    }
    text->resize(static_cast<size_t>(got));
    return 1;
  }
}

acl_perm_t PosixPermissions(uint32_t permissions) {
  acl_perm_t bits = 0;
  if (permissions & ORVA_ACL_PERM_READ_DATA) bits |= ACL_READ;
  if (permissions & (ORVA_ACL_PERM_WRITE_DATA | ORVA_ACL_PERM_APPEND_DATA | ORVA_ACL_PERM_DELETE_CHILD))
    bits |= ACL_WRITE;
  if (permissions & ORVA_ACL_PERM_EXECUTE) bits |= ACL_EXECUTE;
  return bits;
}

int AddPosixEntry(acl_t* posix, acl_tag_t tag, const void* qualifier, acl_perm_t bits) {
  acl_entry_t entry;
  acl_permset_t set;
  if (acl_create_entry(posix, &entry) != 0 || acl_set_tag_type(entry, tag) != 0 ||
      (qualifier && acl_set_qualifier(entry, qualifier) != 0) || acl_get_permset(entry, &set) != 0 ||
      acl_clear_perms(set) != 0)
    return -1;
  if ((bits & ACL_READ) && acl_add_perm(set, ACL_READ) != 0) return -1;
  if ((bits & ACL_WRITE) && acl_add_perm(set, ACL_WRITE) != 0) return -1;
  if ((bits & ACL_EXECUTE) && acl_add_perm(set, ACL_EXECUTE) != 0) return -1;
  return 0;
}

// The owning group's permissions: its entry in the access ACL, since with
// named entries the group bits of the mode hold the mask instead.
acl_perm_t OwningGroupPermissions(acl_t access, mode_t mode) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(access, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t set;
    if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_GROUP_OBJ || acl_get_permset(entry, &set) != 0)
      continue;
    return (acl_get_perm(set, ACL_READ) == 1 ? ACL_READ : 0) | (acl_get_perm(set, ACL_WRITE) == 1 ? ACL_WRITE : 0) |
           (acl_get_perm(set, ACL_EXECUTE) == 1 ? ACL_EXECUTE : 0);
  }
  return (mode >> 3) & 7;
}

// The POSIX ACL (access or default) that the entries give a file of mode
// whose owning group has group_bits. An access ACL always results; a default
// ACL only when some entry is inherited (*posix NULL otherwise). 0, negative
// on failure.
int BuildPosix(const ORVA_ACL& acl, mode_t mode, acl_perm_t group_bits, bool for_default, acl_t* posix) {
  *posix = nullptr;
  bool any = false;
  acl_t built = acl_init(4);
  if (!built) return FAIL(OLIBC_ERR_NO_MEMORY);
  int rc = AddPosixEntry(&built, ACL_USER_OBJ, nullptr, (mode >> 6) & 7);
  if (rc == 0) rc = AddPosixEntry(&built, ACL_GROUP_OBJ, nullptr, group_bits);
  if (rc == 0) rc = AddPosixEntry(&built, ACL_OTHER, nullptr, mode & 7);
  for (size_t i = 0; rc == 0 && i < acl.aces.count; ++i) {
    const ORVA_ACE& entry = acl.aces.entries[i];
    if (entry.type != ORVA_ACL_ALLOW) continue;
    if (entry.kind != ORVA_ACL_KIND_USER && entry.kind != ORVA_ACL_KIND_GROUP) continue;
    bool applies = for_default ? (entry.inheritance & (ORVA_ACL_INHERIT_FILE | ORVA_ACL_INHERIT_DIR)) != 0
                               : (entry.inheritance & ORVA_ACL_INHERIT_ONLY) == 0;
    if (!applies) continue;
    any = true;
    id_t id = entry.id;
    rc = AddPosixEntry(&built, entry.kind == ORVA_ACL_KIND_USER ? ACL_USER : ACL_GROUP, &id,
                       PosixPermissions(entry.permissions));
  }
  if (rc == 0 && acl_calc_mask(&built) != 0) rc = -1;
  if (rc != 0) {
    acl_free(built);
    return FAIL(OLIBC_ERR_SYSTEM);
  }
  if (for_default && !any) {
    acl_free(built);
    return 0;
  }
  *posix = built;
  return 0;
}

// The file's POSIX ACLs before a set, kept to put them back. The record is
// written last, in one call, so it never needs putting back.
struct Saved {
  acl_t access = nullptr;
  acl_t default_acl = nullptr;  // folders only
  ~Saved() {
    if (access) acl_free(access);
    if (default_acl) acl_free(default_acl);
  }
};

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int SetDefault(const orva_platform::AclCalls& calls, int fd, acl_t posix) {
  std::string path = ProcPath(fd);
  return posix ? calls.set_file(path.c_str(), ACL_TYPE_DEFAULT, posix)
               : calls.delete_default(path.c_str());
}

int WriteAcl(int fd, const ORVA_ACL& acl) {
  const orva_platform::AclCalls& calls = orva_platform::acl_calls();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    OLIBC_ERR_SET_ERRNO(errno);
    return -1;
  }
  bool folder = S_ISDIR(st.st_mode);
  Saved saved;
  saved.access = acl_get_fd(fd);
  if (folder) saved.default_acl = acl_get_file(ProcPath(fd).c_str(), ACL_TYPE_DEFAULT);
  if (!saved.access || (folder && !saved.default_acl)) {
    OLIBC_ERR_SET_ERRNO(errno);
    return -1;
  }
  acl_perm_t group_bits = OwningGroupPermissions(saved.access, st.st_mode);
  acl_t access = nullptr, default_acl = nullptr;
  if (BuildPosix(acl, st.st_mode, group_bits, false, &access) < 0 ||
      (folder && BuildPosix(acl, st.st_mode, group_bits, true, &default_acl) < 0)) {
    if (access) acl_free(access);
    return -1;
  }
  int result = -1;
  {
    int step = 0;  // how many parts were written
    int error_number = 0;
    if (calls.set_fd(fd, access) == 0) {
      step = 1;
      if (!folder || SetDefault(calls, fd, default_acl) == 0) {
        step = 2;
        std::string record = RecordText(acl);
        if (calls.fsetxattr(fd, kRecordAttribute, record.data(), record.size(), 0) == 0) step = 3;
      }
    }
    if (step == 3) {
      result = 0;
    } else {
      error_number = errno;
      // Put back what was written, newest first.
      if (step >= 2 && folder) {
        acl_t previous = acl_entries(saved.default_acl) > 0 ? saved.default_acl : nullptr;
        SetDefault(orva_platform::default_acl_calls(), fd, previous);
      }
      if (step >= 1) orva_platform::default_acl_calls().set_fd(fd, saved.access);
      OLIBC_ERR_SET_ERRNO(error_number ? error_number : EIO);
      MAILLOG(LOG_ERROR_LEVEL, "set acl failed at part %d, %s; the old acl is kept", step + 1,
              strerror(error_number));
    }
  }
  acl_free(access);
  if (default_acl) acl_free(default_acl);
  return result;
}

}  // namespace

namespace orva_platform {

namespace {
int DeleteDefault(const char* path) { return acl_delete_def_file(path); }
const AclCalls kDefaultAclCalls = {acl_set_fd, acl_set_file, DeleteDefault, fsetxattr};
AclCalls current_calls = kDefaultAclCalls;
}  // namespace

AclCalls& acl_calls() { return current_calls; }
const AclCalls& default_acl_calls() { return kDefaultAclCalls; }

}  // namespace orva_platform

int ORVAACLAceFromStr(int format, const char* text, ORVA_ACE* entry) {
  if (format != ORVA_ACL_TEXT || !text || !entry) return FAIL(OLIBC_ERR_INVALID);
  std::string kind, principal, type, permissions, inheritance;
  ORVA_ACE parsed{};
  if (!SplitEntry(text, &kind, &principal, &type, &permissions, &inheritance) ||
      !(parsed.kind = KindFromName(kind)) || !ParseRest(type, permissions, inheritance, &parsed))
    return FAIL(OLIBC_ERR_INVALID);
  if (parsed.kind == ORVA_ACL_KIND_USER) {
    struct passwd* user = principal.empty() ? nullptr : getpwnam(principal.c_str());
    if (!user) return FAIL(OLIBC_ERR_NOT_FOUND);
    parsed.id = user->pw_uid;
  } else if (parsed.kind == ORVA_ACL_KIND_GROUP) {
    struct group* group = principal.empty() ? nullptr : getgrnam(principal.c_str());
    if (!group) return FAIL(OLIBC_ERR_NOT_FOUND);
    parsed.id = group->gr_gid;
  } else if (!principal.empty()) {
    return FAIL(OLIBC_ERR_INVALID);  // "everyone::..." and "owner::..." name nobody
  }
  *entry = parsed;
  return 0;
}

int ORVAACLGet(const char* path, int fd, int flags, ORVA_ACL** acl) {
  if (!acl) return FAIL(OLIBC_ERR_INVALID);
  *acl = nullptr;
  if (flags != ORVA_ACL_GET_EXPLICIT) return FAIL(OLIBC_ERR_INVALID);
  int target = OpenTarget(path, fd);
  if (target < 0) return -1;
  std::string text;
  int present = ReadRecord(target, &text);
  close(target);
  if (present < 0) return -1;
  ORVA_ACL* read = NewAcl();
  if (!read) return -1;
  if (present == 1 && ParseRecord(text, read) < 0) {
    ORVAACLFree(read);
    return -1;
  }
  *acl = read;
  return present;
}

int ORVAACLSet(const char* path, int fd, const ORVA_ACL* acl) {
  if (!acl) return FAIL(OLIBC_ERR_INVALID);
  for (size_t i = 0; i < acl->aces.count; ++i)
    if (!ValidEntry(acl->aces.entries[i])) return FAIL(OLIBC_ERR_INVALID);
  int target = OpenTarget(path, fd);
  if (target < 0) return -1;
  int rc = WriteAcl(target, *acl);
  close(target);
  return rc;
}

int ORVAACLAddFd(int fd, const ORVA_ACE* entry) {
  if (fd < 0 || !entry || !ValidEntry(*entry)) return FAIL(OLIBC_ERR_INVALID);
  ORVA_ACL* acl = nullptr;
  if (ORVAACLGet(nullptr, fd, ORVA_ACL_GET_EXPLICIT, &acl) < 0) return -1;
  int rc = 0;
  if (ORVAACLAceFind(&acl->aces, entry, 0) < 0) {
    rc = Push(&acl->aces, *entry);
    if (rc == 0) rc = ORVAACLSet(nullptr, fd, acl);
  }
  ORVAACLFree(acl);
  return rc;
}

int ORVAACLAdd(const char* path, const ORVA_ACE* entry) {
  if (!entry || !ValidEntry(*entry)) return FAIL(OLIBC_ERR_INVALID);
  int target = OpenTarget(path, -1);
  if (target < 0) return -1;
  int rc = ORVAACLAddFd(target, entry);
  close(target);
  return rc;
}

namespace {
bool SamePrincipalTypePermissions(const ORVA_ACE& a, const ORVA_ACE& b) {
  return a.kind == b.kind && a.id == b.id && a.type == b.type && a.permissions == b.permissions;
}
}  // namespace

int ORVAACLAceFind(const ORVA_ACE_LIST* list, const ORVA_ACE* search, int flags) {
  if (!list || !search || flags != 0) return FAIL(OLIBC_ERR_INVALID);
  for (size_t i = 0; i < list->count; ++i) {
    const ORVA_ACE& entry = list->entries[i];
    if (SamePrincipalTypePermissions(entry, *search) && entry.inheritance == search->inheritance)
      return static_cast<int>(i);
  }
  return -1;  // not found: no error to record
}

int ORVAACLAceRemove(ORVA_ACL* acl, const ORVA_ACE* search, int flags) {
  if (!acl || !search || flags != 0) return FAIL(OLIBC_ERR_INVALID);
  size_t kept = 0;
  for (size_t i = 0; i < acl->aces.count; ++i)
    if (!SamePrincipalTypePermissions(acl->aces.entries[i], *search))
      acl->aces.entries[kept++] = acl->aces.entries[i];
  int removed = static_cast<int>(acl->aces.count - kept);
  acl->aces.count = kept;
  return removed;
}

void ORVAACLFree(ORVA_ACL* acl) {
  if (!acl) return;
  free(acl->aces.entries);
  free(acl);
}
