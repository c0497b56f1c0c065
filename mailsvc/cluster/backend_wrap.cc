// Store, lock, task and file operations that the nodes of a cluster share,
// all through the store interface (common/mailsvc/store.h).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/store.h"
#include "mailsvc/cluster/records.h"
#include "mailsvc/cluster/sync_file_record.h"
#include "mailsvc/node.h"
#include "platform/file_replace.h"
#include "platform/process.h"

namespace ORVA {
namespace BREVANT_SERVER {

using mailsvc::BackendStore;
using mailsvc::kStoreError;
using mailsvc::kStoreNotFound;
using namespace mailsvc::cluster;

namespace {

// A store lock belongs to the node that took it, so that a script may take
// it in one run and give it back in another.
std::string LockOwner() {
  std::string host_id = mailsvc::NodeSetting(mailsvc::kNodeHostId);
  return host_id.empty() ? "node-without-host-id" : host_id;
}

// Reads the regular file at path whole. 0, negative on failure (logged).
int ReadLocalFile(const std::string& path, std::string* content, mode_t* mode) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open synchronised file [%s]: %m", path.c_str());
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    MAILLOG(LOG_ERROR_LEVEL, "synchronised file [%s] is not a regular file", path.c_str());
    close(fd);
    return -1;
  }
  *mode = st.st_mode & 07777;
  content->clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot read synchronised file [%s]: %m", path.c_str());
      close(fd);
      return -1;
    }
    content->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return 0;
}

// The stored record of key. 0, kStoreNotFound, or kStoreError (also for a
// record that does not decode, logged).
int LoadSyncFile(const std::string& key, SyncFileRecord* record, std::string* raw) {
  int rc = BackendStore().Get(SyncFileRecordKey(key), raw);
  if (rc < 0) return rc;
  if (!DecodeSyncFileRecord(*raw, record)) {
    MAILLOG(LOG_ERROR_LEVEL, "stored synchronised file %s is damaged", key.c_str());
    return kStoreError;
  }
  return 0;
}

// Stores the content of the local file under key with the next version. A
// new registration (path and callback given) replaces the stored one;
// otherwise the stored path is read again. Concurrent writers are ordered by
// compare-and-swap, so no version is given out twice.
bool StoreLocalFile(const std::string& key, const std::string* path,
                    const std::vector<std::string>* callback) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    SyncFileRecord record;
    std::string raw;
    int rc = LoadSyncFile(key, &record, &raw);
    if (rc == kStoreError) return false;
    if (rc == kStoreNotFound && !path) {
      MAILLOG(LOG_ERROR_LEVEL, "synchronised file %s is not registered", key.c_str());
      return false;
    }
    uint64_t version = rc == 0 ? record.version + 1 : 1;
    if (path) {
      record.path = *path;
      record.callback = *callback;
    }
    record.version = version;
    if (ReadLocalFile(record.path, &record.content, &record.mode) < 0) return false;
    int swapped = BackendStore().CompareAndSwap(SyncFileRecordKey(key), rc == 0 ? &raw : nullptr,
                                                EncodeSyncFileRecord(record));
    if (swapped < 0) return false;
    if (swapped == 1) return true;
  }
  MAILLOG(LOG_ERROR_LEVEL, "synchronised file %s keeps changing, not stored", key.c_str());
  return false;
}

// A callback is named by the store, which the service account (and on a
// shared store every node) can write: root runs only a program at an absolute
// path that root owns and nobody else can change. A missing program is left
// for the start to report.
bool MayRunAsRoot(const std::string& key, const std::string& program) {
  struct stat st;
  if (geteuid() != 0 || lstat(program.c_str(), &st) != 0) return true;
  if (program[0] == '/' && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    return true;
  }
  MAILLOG(LOG_ERROR_LEVEL,
          "callback [%s] of synchronised file %s is not a program of root's that only root can change, not run",
          program.c_str(), key.c_str());
  return false;
}

// Runs the callback of a received file, without a shell, and waits for it.
bool RunCallback(const std::string& key, const std::vector<std::string>& words) {
  if (!MayRunAsRoot(key, words[0])) return false;
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  pid_t pid = orva_platform::StartProcess(argv[0], argv.data(), -1, -1);
  if (pid < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot run callback [%s] of synchronised file %s", argv[0], key.c_str());
    return false;
  }
  int status = orva_platform::WaitProcess(pid);
  if (status != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "callback [%s] of synchronised file %s ended with status %d", argv[0],
            key.c_str(), status);
    return false;
  }
  return true;
}

}  // namespace

bool BrevantServerBACKENDWrap::getTree(const std::string& tree, Json::Value& value) {
  std::string prefix = tree;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty()) prefix += '/';
  std::map<std::string, std::string> entries;
  if (BackendStore().List(prefix, &entries) < 0) return false;
  for (const auto& entry : entries) value[entry.first.substr(prefix.size())] = entry.second;
  return true;
}

bool BrevantServerBACKENDWrap::acquireLock(const std::string& key, uint64_t hold_timeout) {
  if (key.empty() || hold_timeout == 0) {
    MAILLOG(LOG_ERROR_LEVEL, "lock [%s] needs a key and a hold time-out of at least 1 s", key.c_str());
    return false;
  }
  long seconds = hold_timeout > static_cast<uint64_t>(mailsvc::kMaxLeaseSeconds)
                     ? mailsvc::kMaxLeaseSeconds
                     : static_cast<long>(hold_timeout);
  return BackendStore().AcquireLease(LockLease(key), LockOwner(), seconds) == 1;
}

bool BrevantServerBACKENDWrap::releaseLock(const std::string& key) {
  return !key.empty() && BackendStore().ReleaseLease(LockLease(key), LockOwner()) == 1;
}

bool BrevantServerBACKENDWrap::taskRemove(const std::string& host_id, const std::string& key,
                                          bool /*wait*/, bool force) {
  if (host_id.empty() || key.empty()) {
    MAILLOG(LOG_ERROR_LEVEL, "a task needs a host ID and a key");
    return false;
  }
  std::string value;
  int rc = BackendStore().Get(TaskRecord(host_id, key), &value);
  if (rc == kStoreNotFound) {
    if (!force) MAILLOG(LOG_ERROR_LEVEL, "no task %s for host %s", key.c_str(), host_id.c_str());
    return force;
  }
  return rc == 0 && BackendStore().Delete(TaskRecord(host_id, key)) == 0;
}

bool BrevantServerBACKENDWrap::setFile(const std::string& key, const std::string& path,
                                       char* const* callback_argv) {
  if (key.empty() || path.empty() || path[0] != '/') {
    MAILLOG(LOG_ERROR_LEVEL, "synchronised file [%s] needs a key and an absolute path, not [%s]",
            key.c_str(), path.c_str());
    return false;
  }
  std::vector<std::string> callback;
  for (char* const* word = callback_argv; word && *word; ++word) callback.push_back(*word);
  return StoreLocalFile(key, &path, &callback);
}

bool BrevantServerBACKENDWrap::setFileSender(const std::string& key) {
  return !key.empty() && StoreLocalFile(key, nullptr, nullptr);
}

bool BrevantServerBACKENDWrap::setFileReceiver(const std::string& key) {
  SyncFileRecord record;
  std::string raw;
  int rc = key.empty() ? kStoreNotFound : LoadSyncFile(key, &record, &raw);
  if (rc == kStoreNotFound) MAILLOG(LOG_ERROR_LEVEL, "synchronised file %s is not registered", key.c_str());
  if (rc < 0) return false;
  orva_platform::ReplaceOptions options;
  options.keep_existing_attributes = false;
  options.new_mode = record.mode;
  options.sync_folder = true;
  if (orva_platform::ReplaceFileContents(record.path.c_str(), record.content, options) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write synchronised file %s to [%s]", key.c_str(), record.path.c_str());
    return false;
  }
  return record.callback.empty() || RunCallback(key, record.callback);
}

bool BrevantServerBACKENDWrap::deleteFile(const std::string& key, const std::string& path) {
  if (key.empty()) return false;
  std::string raw;
  int rc = BackendStore().Get(SyncFileRecordKey(key), &raw);
  if (rc == kStoreError) return false;
  if (rc == kStoreNotFound && path.empty()) {
    MAILLOG(LOG_ERROR_LEVEL, "synchronised file %s is not registered", key.c_str());
    return false;
  }
  if (rc == 0 && BackendStore().Delete(SyncFileRecordKey(key)) < 0) return false;
  // unlink removes a link planted at path, never the file it points to.
  if (!path.empty() && unlink(path.c_str()) != 0 && errno != ENOENT) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot remove synchronised file [%s]: %m", path.c_str());
    return false;
  }
  return true;
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA
