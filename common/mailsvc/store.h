// The mail-service store: the one place that keeps configuration keys,
// cluster state, leases and the other small records of the mail service.
//
// Keys are namespaced texts ("conf/<key>", "cluster/<name>", ...); values are
// texts. The product uses one SQLite file (BackendStore()); a distributed
// engine can implement the same interface later without touching callers.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace mailsvc {

// Results of the store operations besides 0 (success).
constexpr int kStoreError = -1;     // the store could not be read or written (logged)
constexpr int kStoreNotFound = -2;  // Get: the key has no value (not logged)

// The longest lease: ten years.
constexpr long kMaxLeaseSeconds = 10L * 366 * 24 * 3600;

class Store {
 public:
  virtual ~Store() = default;

  // Copies the value of key into *value. 0, kStoreNotFound or kStoreError.
  virtual int Get(const std::string& key, std::string* value) = 0;
  // Sets key to value, replacing any value. 0 or kStoreError.
  virtual int Put(const std::string& key, const std::string& value) = 0;
  // Removes key; an absent key is no error. 0 or kStoreError.
  virtual int Delete(const std::string& key) = 0;
  // Replaces *entries with every key beginning with prefix and its value.
  // 0 or kStoreError.
  virtual int List(const std::string& prefix, std::map<std::string, std::string>* entries) = 0;
  // Calls take(key, value) for every key beginning with prefix, in key order
  // (byte by byte), one record at a time: for lists too large to hold whole.
  // The records are one consistent view of the store. A failure part way
  // through may come after some calls. 0 or kStoreError.
  using RecordCallback = std::function<void(const std::string& key, const std::string& value)>;
  virtual int ListEach(const std::string& prefix, const RecordCallback& take) = 0;
  // Sets key to desired only when its value is *expected (expected null: only
  // when the key is absent), in one atomic step. 1 when swapped, 0 when the
  // current value differs, kStoreError on failure.
  virtual int CompareAndSwap(const std::string& key, const std::string* expected,
                             const std::string& desired) = 0;
  // Takes the lease name for owner for ttl_seconds (1 to kMaxLeaseSeconds)
  // when nobody holds it or the holder's time has run out. A lease that is
  // held is refused to everyone, its holder included: it is a lock, not a
  // count. 1 when taken, 0 when held, kStoreError (also for a ttl out of
  // range).
  virtual int AcquireLease(const std::string& name, const std::string& owner, long ttl_seconds) = 0;
  // Gives the lease back when owner holds it and its time has not run out.
  // 1 when released, 0 when owner does not hold it (nothing changes),
  // kStoreError.
  virtual int ReleaseLease(const std::string& name, const std::string& owner) = 0;
};

// The store of this node, of the engine its node file names (mailsvc/node.h:
// "store_engine", default "sqlite"): the SQLite file of "store_path",
// default orva::kStoreFile (common/package_paths.h; WAL, busy time-out
// "store_busy_timeout_ms", default 60 s), created with its folder owned by
// the service account "Brevant-Server". A root process hands the folder, the
// file and its companions over through open descriptors and never opens a
// link in their place. An unknown engine gives a store whose every operation
// fails (logged). The node file's store settings are looked at again at
// most every 100 ms (mailsvc/node.h), and the returned object lives for the
// whole process. The SQLite store keeps one connection a process, closed
// before the process forks (docs/mailsvc.md).
Store& BackendStore();

}  // namespace mailsvc
