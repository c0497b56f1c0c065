#include "platform/files_directory.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace orva_platform {
namespace {

// True when nsswitch.conf names "files" alone for both databases.
bool FilesOnly() {
  std::ifstream conf("/etc/nsswitch.conf");
  std::string line;
  int files_only = 0;
  while (std::getline(conf, line)) {
    std::istringstream words(line);
    std::string database, source, more;
    words >> database >> source;
    if ((database == "passwd:" || database == "group:") && source == "files" && !(words >> more)) ++files_only;
  }
  return files_only == 2;
}

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified = {0, 0};
  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

bool Stamp(const char* path, FileStamp* stamp) {
  struct stat info;
  if (stat(path, &info) != 0) return false;
  *stamp = FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  return true;
}

// Walks a database with its reentrant getXXent_r, growing the buffer as
// needed. 0 at the end, or the errno value of a failure.
template <typename Entry, typename Next, typename Visit>
int Walk(Next next, Visit visit) {
  std::vector<char> storage(4096);
  Entry entry;
  Entry* result = nullptr;
  for (;;) {
    int error_number = next(&entry, storage.data(), storage.size(), &result);
    if (error_number == ERANGE && storage.size() < (1u << 24)) {
      storage.resize(storage.size() * 2);
      continue;
    }
    if (error_number == ENOENT || (error_number == 0 && !result)) return 0;
    if (error_number != 0) return error_number;
    visit(entry);
  }
}

}  // namespace

int FilesDirectory::Load() {
  setpwent();
  int rc = Walk<struct passwd>(getpwent_r, [this](const struct passwd& user) {
    ids_.emplace(user.pw_name, std::make_pair(user.pw_uid, user.pw_gid));
  });
  endpwent();
  if (rc != 0) return -1;
  setgrent();
  rc = Walk<struct group>(getgrent_r, [this](const struct group& group) {
    group_name_.emplace(group.gr_gid, group.gr_name);
    group_names_.insert(group.gr_name);
    for (char** member = group.gr_mem; member && *member; ++member) member_of_[*member].push_back(group.gr_gid);
  });
  endgrent();
  return rc == 0 ? 0 : -1;
}

namespace {

// Whether the files' stamps are due for a check: a walk over many users
// makes several lookups for each, and two stat calls per lookup cost more
// than the lookups themselves, so they are checked at most once a second
// (read from a clock that needs no system call). A change is then seen a
// second later at most, as with any name-service cache.
bool StampsDue() {
  static bool checked = false;
  static struct timespec last;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const long long elapsed_ns = (now.tv_sec - last.tv_sec) * 1000000000LL + (now.tv_nsec - last.tv_nsec);
  if (checked && elapsed_ns < 1000000000LL) return false;
  checked = true;
  last = now;
  return true;
}

}  // namespace

const FilesDirectory* FilesDirectory::Current() {
  static std::unique_ptr<FilesDirectory> snapshot;
  static FileStamp passwd_stamp, group_stamp;
  static bool files_only = false;
  if (!StampsDue()) return files_only ? snapshot.get() : nullptr;
  FileStamp passwd_now, group_now;
  if (!Stamp("/etc/passwd", &passwd_now) || !Stamp("/etc/group", &group_now)) return nullptr;
  if (passwd_now == passwd_stamp && group_now == group_stamp) return files_only ? snapshot.get() : nullptr;
  // The files changed (or this is the first lookup): the sources are read
  // again with them.
  passwd_stamp = passwd_now;
  group_stamp = group_now;
  files_only = FilesOnly();
  snapshot.reset();
  if (!files_only) return nullptr;
  snapshot.reset(new FilesDirectory);
  if (snapshot->Load() != 0) {
    snapshot.reset();
    files_only = false;  // look up through NSS until the files change
  }
  return snapshot.get();
}

bool FilesDirectory::GroupIdsOf(const std::string& user, std::vector<gid_t>* gids) const {
  auto primary = ids_.find(user);
  if (primary == ids_.end()) return false;
  gids->assign(1, primary->second.second);
  auto groups = member_of_.find(user);
  if (groups == member_of_.end()) return true;
  for (gid_t gid : groups->second) {
    if (std::find(gids->begin(), gids->end(), gid) == gids->end()) gids->push_back(gid);
  }
  return true;
}

bool FilesDirectory::UserIds(const std::string& user, uid_t* uid, gid_t* gid) const {
  auto found = ids_.find(user);
  if (found == ids_.end()) return false;
  *uid = found->second.first;
  *gid = found->second.second;
  return true;
}

const std::string* FilesDirectory::GroupName(gid_t gid) const {
  auto found = group_name_.find(gid);
  return found == group_name_.end() ? nullptr : &found->second;
}

bool FilesDirectory::HasGroup(const std::string& name) const { return group_names_.count(name) != 0; }

}  // namespace orva_platform
