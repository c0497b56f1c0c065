// Store, lock, task and file operations that the nodes of a cluster share,
// all through the store interface (common/mailsvc/store.h).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/log_line.h"
#include "common/package_paths.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/store.h"
#include "mailsvc/cluster/records.h"
#include "mailsvc/cluster/sync_file_record.h"
#include "mailsvc/node.h"
#include "mailsvc/testing.h"
#include "platform/file_replace.h"
#include "platform/path_walk.h"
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

// The record key the test hooks set, used instead of the key file.
std::string& TestRecordKey() {
  static std::string key;
  return key;
}

// Reads the rest of the open file fd into *content. 0, or -1 with errno set.
int ReadDescriptor(int fd, std::string* content) {
  content->clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got == 0) return 0;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    content->append(buffer, static_cast<size_t>(got));
  }
}

// The cluster's record key. Root alone can read it, and only from a file
// that nobody but root could have put there. 0, negative when it cannot be
// read or cannot prove anything (logged).
int LoadRecordKey(std::string* key) {
  if (!TestRecordKey().empty()) {
    *key = TestRecordKey();
    return 0;
  }
  int fd = orva_platform::OpenTrustedByRoot(orva::kRecordKeyFile, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    MAILLOG(LOG_ERROR_LEVEL,
            "cannot read the synchronised-file record key [%s]: %m; only root of a cluster node may write "
            "or receive synchronised files",
            orva::kRecordKeyFile);
    return -1;
  }
  struct stat st;
  int rc = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 ? ReadDescriptor(fd, key) : -2;
  close(fd);
  if (rc == -2) {
    MAILLOG(LOG_ERROR_LEVEL, "synchronised-file record key [%s] is not a file that root alone can read, not used",
            orva::kRecordKeyFile);
  } else if (rc < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read the synchronised-file record key [%s]: %m", orva::kRecordKeyFile);
  } else if (key->size() != kRecordKeySize) {
    MAILLOG(LOG_ERROR_LEVEL, "synchronised-file record key [%s] has %zu bytes, not %zu, not used",
            orva::kRecordKeyFile, key->size(), kRecordKeySize);
    rc = -1;
  }
  return rc < 0 ? -1 : 0;
}

// Reads the regular file at path whole, opened folder by folder without
// following a link: a path the store names cannot lead root to a file the
// record does not name. 0, negative on failure (logged).
int ReadLocalFile(const std::string& path, std::string* content, mode_t* mode) {
  int fd = orva_platform::OpenNoFollow(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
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
  int rc = ReadDescriptor(fd, content);
  if (rc < 0) MAILLOG(LOG_ERROR_LEVEL, "cannot read synchronised file [%s]: %m", path.c_str());
  close(fd);
  return rc;
}

// The stored record of key, proven with record_key. 0, kStoreNotFound, or
// kStoreError (also for a record that does not decode or proves nothing,
// logged).
int LoadSyncFile(const std::string& key, const std::string& record_key, SyncFileRecord* record,
                 std::string* raw) {
  int rc = BackendStore().Get(SyncFileRecordKey(key), raw);
  if (rc < 0) return rc;
  rc = DecodeSyncFileRecord(*raw, SyncFileRecordKey(key), record_key, record);
  if (rc == kRecordDamaged) {
    MAILLOG(LOG_ERROR_LEVEL, "stored synchronised file %s is damaged", key.c_str());
  } else if (rc == kRecordUnproven) {
    MAILLOG(LOG_ERROR_LEVEL,
            "stored synchronised file %s does not prove that a root of the cluster wrote it "
            "(unsigned, changed or forged), left alone",
            key.c_str());
  }
  return rc == kRecordProven ? 0 : kStoreError;
}

// Stores the content of the local file under key with the next version,
// signed with the cluster's record key. A new registration (path and
// callback given) replaces the stored one; otherwise the stored path is read
// again, once the stored record has proven that a root wrote it. Concurrent
// writers are ordered by compare-and-swap, so no version is given out twice.
bool StoreLocalFile(const std::string& key, const std::string* path,
                    const std::vector<std::string>* callback) {
  std::string record_key;
  if (LoadRecordKey(&record_key) < 0) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    SyncFileRecord record;
    std::string raw;
    int rc = LoadSyncFile(key, record_key, &record, &raw);
    if (rc == kStoreError) return false;
    if (rc == kStoreNotFound && !path) {
      MAILLOG(LOG_ERROR_LEVEL, "synchronised file %s is not registered", key.c_str());
      return false;
    }
    const SyncFileRecord stored = record;
    uint64_t version = rc == 0 ? record.version + 1 : 1;
    if (path) {
      record.path = *path;
      record.callback = *callback;
    }
    record.version = version;
    if (ReadLocalFile(record.path, &record.content, &record.mode) < 0) return false;
    // The stored version already holds all of it (a run whose commit went
    // through though it failed after): storing it again is no new version.
    if (rc == 0 && record.path == stored.path && record.callback == stored.callback && record.mode == stored.mode &&
        record.content == stored.content) {
      return true;
    }
    std::string signed_record = EncodeSyncFileRecord(record, SyncFileRecordKey(key), record_key);
    if (signed_record.empty()) return false;
    int swapped =
        BackendStore().CompareAndSwap(SyncFileRecordKey(key), rc == 0 ? &raw : nullptr, signed_record);
    if (swapped < 0) return false;
    if (swapped == 1) return true;
  }
  MAILLOG(LOG_ERROR_LEVEL, "synchronised file %s keeps changing, not stored", key.c_str());
  return false;
}

// A callback is named by the store, which the service account (and on a
// shared store every node) can write: even under a proven record, root runs
// only a regular file in one of the package's program folders that root
// owns and that nobody else can change, nor any folder on its way from "/",
// reached without a link. Once that holds, nobody but root can change what
// the path names, so starting the program by the same path afterwards is
// sound (a callback may be a script, which cannot run from a descriptor).
bool MayRunAsRoot(const std::string& key, const std::string& program) {
  bool in_package = false;
  for (const char* folder : orva::kProgramDirs) {
    const std::string prefix = std::string(folder) + "/";
    in_package |= program.compare(0, prefix.size(), prefix) == 0;
  }
  const char* reason = "it is not in the package's program folders";
  int fd = in_package ? orva_platform::OpenTrustedByRoot(program, O_RDONLY | O_NONBLOCK | O_NOCTTY) : -1;
  struct stat st;
  if (fd >= 0) {
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (regular) return true;
    reason = "it is not a regular file";
  } else if (in_package) {
    reason = errno == EPERM    ? "someone other than root can change it or a folder on its way"
             : errno == ELOOP  ? "it is reached through a symbolic link"
             : errno == EACCES ? "its path goes up a folder"
                               : strerror(errno);
  }
  MAILLOG(LOG_ERROR_LEVEL, "callback [%s] of synchronised file %s is not run: %s; record left alone",
          program.c_str(), key.c_str(), reason);
  return false;
}

// Runs the callback of a received file, without a shell, and waits for it.
bool RunCallback(const std::string& key, const std::vector<std::string>& words) {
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

// Writes the received file at the record's path: its folder is opened from
// "/" folder by folder without following a link, and the file is replaced
// inside that folder. True, false on failure (logged).
bool WriteReceivedFile(const std::string& key, const SyncFileRecord& record) {
  if (record.path.empty() || record.path[0] != '/') {
    MAILLOG(LOG_ERROR_LEVEL, "synchronised file %s has no absolute path [%s]", key.c_str(), record.path.c_str());
    return false;
  }
  std::string name;
  int folder = orva_platform::OpenParentNoFollowAt(AT_FDCWD, record.path, &name);
  if (folder < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open the folder of synchronised file %s [%s] without following a link: %m",
            key.c_str(), record.path.c_str());
    return false;
  }
  orva_platform::ReplaceOptions options;
  options.keep_existing_attributes = false;
  options.new_mode = record.mode;
  options.sync_folder = true;
  int rc = orva_platform::ReplaceFileContentsAt(folder, name.c_str(), record.content, options);
  close(folder);
  if (rc < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write synchronised file %s to [%s]", key.c_str(), record.path.c_str());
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
  std::string record_key;
  if (key.empty() || LoadRecordKey(&record_key) < 0) return false;
  SyncFileRecord record;
  std::string raw;
  int rc = LoadSyncFile(key, record_key, &record, &raw);
  if (rc == kStoreNotFound) MAILLOG(LOG_ERROR_LEVEL, "synchronised file %s is not registered", key.c_str());
  if (rc < 0) return false;
  // No set-user-id, set-group-id or sticky bit comes from the store, whoever
  // signed the record.
  if (record.mode & 07000) {
    MAILLOG(LOG_ERROR_LEVEL, "synchronised file %s asks for mode %o with set-id or sticky bits, record left alone",
            key.c_str(), static_cast<unsigned>(record.mode));
    return false;
  }
  if (!record.callback.empty() && !MayRunAsRoot(key, record.callback[0])) return false;
  if (!WriteReceivedFile(key, record)) return false;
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
  if (path.empty()) return true;
  // The folder is reached without following a link, and unlinkat removes a
  // link planted at the name, never the file it points to.
  std::string name;
  int folder = orva_platform::OpenParentNoFollowAt(AT_FDCWD, path, &name);
  int unlinked = folder < 0 ? -1 : unlinkat(folder, name.c_str(), 0);
  int error_number = errno;
  if (folder >= 0) close(folder);
  if (unlinked != 0 && error_number != ENOENT) {
    errno = error_number;
    MAILLOG(LOG_ERROR_LEVEL, "cannot remove synchronised file [%s]: %m", path.c_str());
    return false;
  }
  return true;
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA

void mailsvc::testing::SetRecordKey(const std::string& key) { ORVA::BREVANT_SERVER::TestRecordKey() = key; }
void mailsvc::testing::ResetRecordKey() { ORVA::BREVANT_SERVER::TestRecordKey().clear(); }
