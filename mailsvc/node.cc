#include "mailsvc/node.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "common/log_line.h"
#include "common/package_paths.h"
#include "common/platform/olibc_file.h"
#include "mailsvc/testing.h"

namespace mailsvc {
namespace {

// Long enough for any value of the file (paths, addresses, host IDs).
constexpr int kValueCapacity = 4096;

std::string& NodeFilePath() {
  static std::string path = orva::kNodeFile;
  return path;
}

// What identifies one version of the node file: a file rewritten in place
// or replaced gets another size, change time or inode.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec changed = {0, 0};

  bool operator==(const FileStamp& other) const {
    return exists == other.exists && dev == other.dev && ino == other.ino && size == other.size &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

// The store settings as last read, and of which file version.
struct StoreSettingsCache {
  std::mutex mutex;
  bool valid = false;
  std::string file;
  FileStamp stamp;
  // The file had changed less than a second before it was read: it may
  // change again within the same tick of the file system's clock, keeping
  // its stamp, so it is read again at the next look.
  bool recent = false;
  long looked_ms = 0;
  NodeStoreSettings settings;
};

StoreSettingsCache& Cache() {
  static StoreSettingsCache cache;
  return cache;
}

long MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

FileStamp StampOf(const std::string& file) {
  FileStamp stamp;
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.changed = st.st_ctim;
  return stamp;
}

}  // namespace

const std::string& NodeFile() { return NodeFilePath(); }

NodeStoreSettings StoreSettings() {
  StoreSettingsCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.mutex);
  const std::string& file = NodeFile();
  const long now = MonotonicMs();
  if (cache.valid && cache.file == file && now - cache.looked_ms < kNodeStoreSettingsRecheckMs) {
    return cache.settings;
  }
  const FileStamp stamp = StampOf(file);
  if (!cache.valid || cache.recent || cache.file != file || !(cache.stamp == stamp)) {
    cache.settings = {NodeSetting(kNodeStoreEngine), NodeSetting(kNodeStorePath),
                      NodeSetting(kNodeStoreBusyTimeoutMs)};
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    cache.recent = stamp.exists && wall.tv_sec - stamp.changed.tv_sec <= 1;
    cache.stamp = stamp;
    cache.file = file;
    cache.valid = true;
  }
  cache.looked_ms = now;
  return cache.settings;
}

void RereadStoreSettings() {
  StoreSettingsCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.mutex);
  cache.valid = false;
}

std::string NodeSetting(const char* key) {
  const std::string& file = NodeFile();
  if (access(file.c_str(), F_OK) != 0) return "";
  char value[kValueCapacity];
  if (OLIBCFileGetKeyValue(file.c_str(), key, value, sizeof(value), 0) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read [%s] from node file [%s]", key, file.c_str());
    return "";
  }
  return value;
}

int SetNodeSetting(const char* key, const std::string& value) {
  int rc = OLIBCFileSetKeyValue(NodeFile().c_str(), key, value.c_str(), "%s= %s\n");
  RereadStoreSettings();
  if (rc < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot set [%s] in node file [%s]", key, NodeFile().c_str());
    return -1;
  }
  return 0;
}

void testing::SetNodeFile(const std::string& path) { NodeFilePath() = path; }

void testing::ResetNodeFile() { NodeFilePath() = orva::kNodeFile; }

}  // namespace mailsvc
