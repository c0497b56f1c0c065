#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "common/log_line.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_err.h"
#include "platform/files_directory.h"

namespace {

constexpr uid_t kFirstLocalUid = 1024;
constexpr uid_t kOverflowUid = 65534;  // "nobody"

// Runs a reentrant database lookup (getpwnam_r and friends), growing the
// string storage until the entry fits. 0 with *entry filled (its strings live
// in `storage`), or the errno value (ENOENT when there is no such entry).
template <typename Entry, typename Call>
int LookUp(Call call, Entry* entry, std::vector<char>* storage) {
  storage->resize(1024);
  for (;;) {
    Entry* result = nullptr;
    int error_number = call(entry, storage->data(), storage->size(), &result);
    if (error_number == ERANGE && storage->size() < (1u << 20)) {
      storage->resize(storage->size() * 2);
      continue;
    }
    if (error_number != 0) return error_number;
    return result ? 0 : ENOENT;
  }
}

int FindUser(const char* name, struct passwd* entry, std::vector<char>* storage) {
  return LookUp(
      [name](struct passwd* e, char* b, size_t s, struct passwd** r) {
        return getpwnam_r(name, e, b, s, r);
      },
      entry, storage);
}

int FindGroupById(gid_t gid, struct group* entry, std::vector<char>* storage) {
  return LookUp(
      [gid](struct group* e, char* b, size_t s, struct group** r) {
        return getgrgid_r(gid, e, b, s, r);
      },
      entry, storage);
}

int FindGroupByName(const char* name, struct group* entry, std::vector<char>* storage) {
  return LookUp(
      [name](struct group* e, char* b, size_t s, struct group** r) {
        return getgrnam_r(name, e, b, s, r);
      },
      entry, storage);
}

// Which kind of user a database entry is (an OLIB_USER_* value, 0 for none:
// system accounts and the overflow id).
int KindOf(const struct passwd& entry) {
  if (strchr(entry.pw_name, '\\')) return OLIB_USER_DOMAIN;
  if (strchr(entry.pw_name, '@')) return OLIB_USER_LDAP;
  if (entry.pw_uid >= kFirstLocalUid && entry.pw_uid != kOverflowUid) return OLIB_USER_LOCAL;
  return 0;
}

bool InDomain(const char* name, const char* domain) {
  const char* backslash = strchr(name, '\\');
  size_t length = static_cast<size_t>(backslash - name);
  return length == strlen(domain) && strncasecmp(name, domain, length) == 0;
}

int FailUserLookup(const char* what, const char* name, int error_number) {
  OLIBC_ERR_SET_ERRNO(error_number);
  MAILLOG(LOG_ERROR_LEVEL, "%s [%s] failed, %s", what, name ? name : "(null)",
          error_number == ENOENT ? "no such entry" : strerror(error_number));
  return -1;
}

// The ids of the groups of user `name`, primary group first, from the files
// snapshot when there is one (files) or through NSS. 0, or the errno value.
int GroupIdsOf(const char* name, const orva_platform::FilesDirectory* files, std::vector<gid_t>* gids) {
  if (files) return files->GroupIdsOf(name, gids) ? 0 : ENOENT;
  struct passwd entry;
  std::vector<char> storage;
  int error_number = FindUser(name, &entry, &storage);
  if (error_number != 0) return error_number;
  int count = 32;
  for (;;) {
    gids->assign(static_cast<size_t>(count), 0);
    int wanted = count;
    if (getgrouplist(name, entry.pw_gid, gids->data(), &wanted) >= 0) {
      gids->resize(static_cast<size_t>(wanted));
      return 0;
    }
    if (wanted <= count) return EIO;
    count = wanted;
  }
}

// The ids and names of the groups of user `name`, primary group included; a
// group id without a name in the database is left out. 0, or negative after
// logging and setting the last error.
int GroupsOf(const char* name, std::vector<std::pair<gid_t, std::string>>* groups) {
  std::vector<gid_t> gids;
  const orva_platform::FilesDirectory* files = orva_platform::FilesDirectory::Current();
  int error_number = GroupIdsOf(name, files, &gids);
  if (error_number != 0) return FailUserLookup("groups of user", name, error_number);
  if (files) {
    for (gid_t gid : gids) {
      if (const std::string* group = files->GroupName(gid)) groups->emplace_back(gid, *group);
    }
    return 0;
  }
  std::vector<char> storage;
  for (gid_t gid : gids) {
    struct group entry;
    if (FindGroupById(gid, &entry, &storage) == 0) groups->emplace_back(gid, entry.gr_name);
  }
  return 0;
}

}  // namespace

int OLIBUserEnum(POLIBC_SZLIST list, int type, const char* domain) {
  const int known = OLIB_USER_LOCAL | OLIB_USER_DOMAIN | OLIB_USER_LDAP;
  if (!list || type == 0 || (type & ~known) != 0) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    MAILLOG(LOG_ERROR_LEVEL, "enum users: bad type %d", type);
    return -1;
  }
  std::vector<char> storage(4096);
  struct passwd entry;
  struct passwd* result = nullptr;
  int added = 0;
  int error_number = 0;
  setpwent();
  for (;;) {
    error_number = getpwent_r(&entry, storage.data(), storage.size(), &result);
    if (error_number == ERANGE && storage.size() < (1u << 20)) {
      storage.resize(storage.size() * 2);
      continue;
    }
    if (error_number != 0 || !result) break;
    int kind = KindOf(entry);
    if ((kind & type) == 0) continue;
    if (kind == OLIB_USER_DOMAIN && domain && !InDomain(entry.pw_name, domain)) continue;
    if (OLIBCSzListPush(list, entry.pw_name) < 0) {
      endpwent();
      return -1;
    }
    ++added;
  }
  endpwent();
  // getpwent_r ends the walk with ENOENT.
  if (error_number != 0 && error_number != ENOENT) {
    return FailUserLookup("enum users of type", std::to_string(type).c_str(), error_number);
  }
  return added;
}

int OLIBUserRealNameGet(const char* name, char* buffer, size_t size) {
  if (!name || !buffer || size == 0) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  struct passwd entry;
  std::vector<char> storage;
  int error_number = FindUser(name, &entry, &storage);
  if (error_number != 0) return FailUserLookup("real name of user", name, error_number);
  const char* gecos = entry.pw_gecos ? entry.pw_gecos : "";
  size_t length = strcspn(gecos, ",");
  const char* real_name = gecos;
  if (length == 0) {
    real_name = entry.pw_name;
    length = strlen(entry.pw_name);
  }
  if (length >= size) {
    OLIBC_ERR_SET(OLIBC_ERR_TOO_SMALL);
    MAILLOG(LOG_ERROR_LEVEL, "real name of user [%s] does not fit %zu bytes", name, size);
    return -1;
  }
  memcpy(buffer, real_name, length);
  buffer[length] = '\0';
  return 0;
}

POLIBC_SZLIST OLIBGroupInfoListGet(const char* name, int flags) {
  if (!name || flags != 0) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return nullptr;
  }
  std::vector<std::pair<gid_t, std::string>> groups;
  if (GroupsOf(name, &groups) != 0) return nullptr;
  POLIBC_SZLIST list = OLIBCSzListAlloc(static_cast<int>(groups.size()));
  if (!list) return nullptr;
  for (const auto& group : groups) {
    if (OLIBCSzListPush(list, group.second.c_str()) < 0) {
      OLIBCSzListFree(list);
      return nullptr;
    }
  }
  return list;
}

POLIBC_SZHASH OLIBGroupInfoHashGet(const char* name, int flags, int capacity) {
  if (!name || flags != 0 || capacity < 0) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return nullptr;
  }
  std::vector<std::pair<gid_t, std::string>> groups;
  if (GroupsOf(name, &groups) != 0) return nullptr;
  POLIBC_SZHASH hash = OLIBCSzHashAlloc(capacity ? capacity : 64);
  if (!hash) return nullptr;
  for (const auto& group : groups) {
    if (OLIBCSzHashSetValue(hash, std::to_string(group.first).c_str(), group.second.c_str()) < 0) {
      OLIBCSzHashFree(hash);
      return nullptr;
    }
  }
  return hash;
}

int OLIBGroupRealNameGet(const char* name, char* buffer, size_t size) {
  if (!name || !buffer || size == 0) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  struct group entry;
  std::vector<char> storage;
  const orva_platform::FilesDirectory* files = orva_platform::FilesDirectory::Current();
  int error_number = files ? (files->HasGroup(name) ? 0 : ENOENT) : FindGroupByName(name, &entry, &storage);
  if (error_number != 0) return FailUserLookup("group", name, error_number);
  // The database keeps no description: the display name is the name.
  const char* found = files ? name : entry.gr_name;
  size_t length = strlen(found);
  if (length >= size) {
    OLIBC_ERR_SET(OLIBC_ERR_TOO_SMALL);
    return -1;
  }
  memcpy(buffer, found, length + 1);
  return 0;
}

int ORVAUserGetUGID(const char* name, uid_t* uid, gid_t* gid) {
  if (!name || !uid || !gid) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    return -1;
  }
  // Over the files alone, from their snapshot: a caller walking every user
  // would otherwise scan the password file once per user.
  if (const orva_platform::FilesDirectory* files = orva_platform::FilesDirectory::Current()) {
    if (files->UserIds(name, uid, gid)) return 0;
    OLIBC_ERR_SET_ERRNO(ENOENT);
    return -1;
  }
  struct passwd entry;
  std::vector<char> storage;
  int error_number = FindUser(name, &entry, &storage);
  if (error_number != 0) {
    // Reported through the result and the last error only: whether an
    // unknown user is worth a log line is the caller's to say.
    OLIBC_ERR_SET_ERRNO(error_number);
    return -1;
  }
  *uid = entry.pw_uid;
  *gid = entry.pw_gid;
  return 0;
}
