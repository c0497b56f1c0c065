// The store of this node in one SQLite file, one connection a process kept
// for its life (SqliteStore below); WAL mode and a 60 s busy time-out let the
// tools (root) and the daemons (service account) use the file at the same
// time.
#include "common/mailsvc/store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "common/log_line.h"
#include "common/package_paths.h"
#include "common/mailsvc/account.h"
#include "mailsvc/file_owner.h"
#include "mailsvc/node.h"
#include "mailsvc/sqlite_statement.h"
#include "mailsvc/store_engines.h"
#include "mailsvc/testing.h"

namespace mailsvc {
namespace {

const char kDefaultOwner[] = "Brevant-Server";
constexpr int kDefaultBusyTimeoutMs = 60000;

// A test's store file; empty outside tests.
std::string& TestStorePath() {
  static std::string path;
  return path;
}

// The store file: a test's, else the node's setting, else the package's.
std::string StorePath(const NodeStoreSettings& settings) {
  if (!TestStorePath().empty()) return TestStorePath();
  return settings.path.empty() ? orva::kStoreFile : settings.path;
}

// How long an operation waits for another writer: the node's setting, else
// 60 s. A value that is not a positive number of milliseconds is ignored.
int BusyTimeoutMs(const NodeStoreSettings& settings) {
  const std::string& configured = settings.busy_timeout_ms;
  char* end = nullptr;
  long ms = strtol(configured.c_str(), &end, 10);
  if (configured.empty() || *end != '\0' || ms <= 0 || ms > INT_MAX) return kDefaultBusyTimeoutMs;
  return static_cast<int>(ms);
}

// Wall-clock milliseconds: lease expiry times, compared across processes.
sqlite3_int64 NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<sqlite3_int64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string& StoreOwner() {
  static std::string owner = kDefaultOwner;
  return owner;
}

// A lease's expiry ("expires") is in wall-clock milliseconds, so that a
// lease of one second lasts one second whenever it was taken.
// The WAL file is kept between connections; journal_size_limit truncates it
// once checkpointed, or it would only grow, and every new connection would
// read all of it again. Every commit syncs the WAL (synchronous=FULL): a
// write is on the disk when its call returns.
const char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA journal_size_limit=65536;"
    "CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS lease(name TEXT PRIMARY KEY, owner TEXT NOT NULL,"
    " expires INTEGER NOT NULL);";

// The first key that no longer starts with prefix (every longer key that
// does sorts below it), or "" when there is none: prefix without its
// trailing 0xff bytes, its last byte raised by one.
std::string KeysAfterPrefix(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// The store's file and its WAL companions hold every synchronised file, the
// configuration and the content-policy records: readable and writable by
// their owner, the service account, alone (root reaches them anyway). SQLite
// gives the companions it creates the store file's mode.
constexpr mode_t kStoreFileMode = 0600;

// Opens name in the folder dir without following a link. An absent file is
// no error (-2, not logged) unless create asks for it to be made (empty:
// SQLite takes an empty file for a new database), private from the start.
int OpenInStoreFolder(int dir, const std::string& path, const char* name, bool create) {
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kStoreFileMode);
    // Made by another process this instant: open that one.
    if (fd < 0 && errno == EEXIST) return OpenInStoreFolder(dir, path, name, false);
  }
  if (fd >= 0 || errno == ENOENT) return fd < 0 ? -2 : fd;
  MAILLOG(LOG_ERROR_LEVEL, "cannot open [%s] without following a link: %m", path.c_str());
  return -1;
}

// Makes the open store file fd private to its owner. Root also gives it to
// the owner account (refusing what is not a plain file of its own); another
// process can change only a file of its own, and leaves any other to the next
// root process. 0, or -1 (logged).
int KeepStoreFilePrivate(int fd, const std::string& path, uid_t uid, gid_t gid) {
  if (geteuid() == 0) return GiveFileTo(fd, path, uid, gid, kStoreFileMode);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "stat [%s] failed: %m", path.c_str());
    return -1;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 07777) == kStoreFileMode) return 0;
  if (fchmod(fd, kStoreFileMode) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "chmod [%s] failed: %m", path.c_str());
    return -1;
  }
  return 0;
}

// Makes the store file (when missing) and puts it and the WAL companions that
// exist in the owner account's hands, readable by nobody else: a store that an
// older install left readable to all is corrected here, before SQLite opens
// it. A root process also gives the store's folder to the owner account, so
// that a service-account process can use what root created; SQLite, as root,
// gives the WAL companions it makes to the store file's owner itself. The
// files are reached through the folder's descriptor, never by a path a link
// could redirect; a store file that is not a plain file of its own is refused.
// Run only while this process has no connection to the store: closing any
// descriptor of a file drops every POSIX lock the process holds on it, and
// SQLite's locks on the store and its shared-memory file are such locks.
int PrepareStoreFiles(const std::string& folder, const std::string& file) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0 && mailUGidGet(StoreOwner(), uid, gid) < 0) return -1;
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open store folder [%s]: %m", folder.c_str());
    return -1;
  }
  int rc = geteuid() == 0 ? GiveFileTo(dir, folder, uid, gid, -1) : 0;
  const std::string name = file.substr(folder.size() + 1);
  for (const std::string& member : {name, name + "-wal", name + "-shm"}) {
    if (rc < 0) break;
    const std::string path = folder + "/" + member;
    int fd = OpenInStoreFolder(dir, path, member.c_str(), member == name);
    if (fd == -2) continue;
    rc = fd < 0 ? -1 : KeepStoreFilePrivate(fd, path, uid, gid);
    if (fd >= 0) close(fd);
  }
  close(dir);
  return rc;
}

// A connection to the store file, with the statements of the store's
// operations prepared once.
class Connection {
 public:
  // Opens the store file at path (made, with its folder, when missing); null
  // when it cannot be opened (logged). first: the process has no other
  // connection to it, so its files may be checked and handed over
  // (PrepareStoreFiles); a second connection finds them checked already.
  // Waits busy_timeout_ms for another writer, its opening statements too.
  static std::unique_ptr<Connection> Open(const std::string& path, bool first, int busy_timeout_ms) {
    const std::string folder = path.substr(0, path.rfind('/'));
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot create store folder [%s]: %m", folder.c_str());
      return nullptr;
    }
    // A link in place of the store file is refused: it would make this
    // (perhaps root) process write another file.
    if (first && PrepareStoreFiles(folder, path) < 0) return nullptr;
    std::unique_ptr<Connection> c(new Connection);
    if (sqlite3_open_v2(path.c_str(), &c->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot open store [%s]: %s", path.c_str(), sqlite3_errmsg(c->db_));
      return nullptr;
    }
    c->SetBusyTimeout(busy_timeout_ms);
    // Keep the WAL companions after the last connection closes, so that a
    // reader never has to create them.
    int persist = 1;
    sqlite3_file_control(c->db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (!c->Exec(kSchema)) return nullptr;
    const struct {
      std::unique_ptr<Statement>* statement;
      const char* sql;
    } statements[] = {
        {&c->get_, "SELECT value FROM kv WHERE key = ?1;"},
        {&c->put_, "INSERT INTO kv(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value;"},
        {&c->delete_, "DELETE FROM kv WHERE key = ?1;"},
        {&c->list_, "SELECT key, value FROM kv WHERE key >= ?1 AND key < ?2 ORDER BY key;"},
        {&c->list_all_, "SELECT key, value FROM kv WHERE key >= ?1 ORDER BY key;"},
        {&c->lease_holder_, "SELECT expires FROM lease WHERE name = ?1;"},
        {&c->lease_take_, "INSERT OR REPLACE INTO lease(name, owner, expires) VALUES(?1, ?2, ?3);"},
        {&c->lease_release_, "DELETE FROM lease WHERE name = ?1 AND owner = ?2 AND expires > ?3;"},
    };
    for (const auto& s : statements) {
      s.statement->reset(new Statement(c->db_, s.sql));
      if (!(*s.statement)->ok()) {
        c->Fail("prepare");
        return nullptr;
      }
    }
    return c;
  }

  ~Connection() {
    // The statements first: a connection with statements left cannot close.
    for (std::unique_ptr<Statement>* s : {&get_, &put_, &delete_, &list_, &list_all_, &lease_holder_, &lease_take_,
                                          &lease_release_}) {
      s->reset();
    }
    sqlite3_close(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }

  void SetBusyTimeout(int ms) {
    if (ms == busy_timeout_ms_) return;
    sqlite3_busy_timeout(db_, ms);
    busy_timeout_ms_ = ms;
  }

  bool Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    MAILLOG(LOG_ERROR_LEVEL, "store [%s]: %s", sql, error ? error : "unknown error");
    sqlite3_free(error);
    return false;
  }

  // Logs the failure of a statement of this connection; gives kStoreError.
  int Fail(const char* what) {
    MAILLOG(LOG_ERROR_LEVEL, "store %s failed: %s", what, sqlite3_errmsg(db_));
    return kStoreError;
  }

  // The statements of the operations, prepared when the connection is made;
  // each is reset by the operation that used it (Use).
  std::unique_ptr<Statement> get_;
  std::unique_ptr<Statement> put_;
  std::unique_ptr<Statement> delete_;
  std::unique_ptr<Statement> list_;
  std::unique_ptr<Statement> list_all_;
  std::unique_ptr<Statement> lease_holder_;
  std::unique_ptr<Statement> lease_take_;
  std::unique_ptr<Statement> lease_release_;

 private:
  Connection() = default;

  sqlite3* db_ = nullptr;
  int busy_timeout_ms_ = -1;
};

// A statement lent to one operation: reset when the operation is done with
// it, so that it keeps no read transaction open and no bound text.
class Use {
 public:
  explicit Use(const std::unique_ptr<Statement>& statement) : statement_(*statement) {}
  ~Use() {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Statement* operator->() { return &statement_; }

 private:
  Statement& statement_;
};

// A write transaction taken at once, so that a read-then-write sequence is
// atomic against other processes. Rolled back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& connection)
      : connection_(connection), open_(connection.Exec("BEGIN IMMEDIATE;")) {}
  ~WriteTransaction() {
    if (open_) connection_.Exec("ROLLBACK;");
  }
  bool open() const { return open_; }
  bool Commit() {
    open_ = false;
    if (connection_.Exec("COMMIT;")) return true;
    connection_.Exec("ROLLBACK;");
    return false;
  }

 private:
  Connection& connection_;
  bool open_;
};

// The store of this process: its connection is made at the first operation
// and kept, so that an operation costs what its statements cost (a write, its
// commit in the WAL and one sync). SQLite checkpoints the WAL into the store
// file once it has grown by its auto-checkpoint size (1000 pages), not at
// every operation, and truncates it then (journal_size_limit).
//
// The connection is made again when the store moves (node file or test) and
// after an operation failed, so that a store that was damaged or unreachable
// is opened afresh, its files checked again. It is closed before the process
// forks: a connection must not cross a fork, and neither may the state that
// SQLite keeps for each open file of the process (its POSIX locks are the
// parent's, so a child that opened the same file again would go without
// them); the child opens its own at its first operation, the parent again at
// its next one. It is closed at exit, so that the last process to leave
// checkpoints the WAL.
//
// A ListEach callback may use the store: each level of such nesting has a
// connection of its own, so that a write made inside the callback is
// committed when its call returns, as any other.
class SqliteStore : public Store {
 public:
  SqliteStore() {
    // The mutex is held across the fork; the child's one thread is not the
    // thread that locked it, so the child starts with a new one.
    pthread_atfork([] { Instance().CloseBeforeFork(); }, [] { Instance().mutex_.unlock(); },
                   [] { new (&Instance().mutex_) std::recursive_mutex; });
    atexit([] {
      std::lock_guard<std::recursive_mutex> hold(Instance().mutex_);
      if (Instance().depth_ == 0) Instance().connections_.clear();
    });
  }

  static SqliteStore& Instance() {
    // Never destroyed: programs may use the store from their own exit
    // handlers and static destructors.
    static SqliteStore* store = new SqliteStore;
    return *store;
  }

  // Closes the connections; the next operation opens them again.
  void Close() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (depth_ == 0) connections_.clear();
  }

  int Get(const std::string& key, std::string* value) override {
    return Run([&](Connection& c) { return Read(c, key, value); });
  }

  int Put(const std::string& key, const std::string& value) override {
    return Run([&](Connection& c) { return Write(c, key, value); });
  }

  int Delete(const std::string& key) override {
    return Run([&](Connection& c) {
      Use s(c.delete_);
      s->Bind(1, key);
      return s->Step() == SQLITE_DONE ? 0 : c.Fail("delete");
    });
  }

  int List(const std::string& prefix, std::map<std::string, std::string>* entries) override {
    entries->clear();
    // The records come in the map's order, so each one goes at its end.
    int rc = ListEach(prefix, [entries](const std::string& key, const std::string& value) {
      entries->emplace_hint(entries->end(), key, value);
    });
    if (rc != 0) entries->clear();
    return rc;
  }

  int ListEach(const std::string& prefix, const RecordCallback& take) override {
    return Run([&](Connection& c) {
      // A range of the key's index (keys compare byte for byte), not a match
      // on every record: no wildcard characters, and only the listed records
      // are read, by one statement (one read transaction: one view).
      const std::string end = KeysAfterPrefix(prefix);
      Use s(end.empty() ? c.list_all_ : c.list_);
      s->Bind(1, prefix);
      if (!end.empty()) s->Bind(2, end);
      std::string key, value;  // reused: no allocation per record once they are long enough
      int rc;
      while ((rc = s->Step()) == SQLITE_ROW) {
        s->TextInto(0, &key);
        s->TextInto(1, &value);
        take(key, value);
      }
      return rc == SQLITE_DONE ? 0 : c.Fail("list");
    });
  }

  int CompareAndSwap(const std::string& key, const std::string* expected,
                     const std::string& desired) override {
    return Run([&](Connection& c) {
      WriteTransaction t(c);
      if (!t.open()) return kStoreError;
      std::string current;
      int rc = Read(c, key, &current);
      if (rc == kStoreError) return kStoreError;
      bool matches = expected ? (rc == 0 && current == *expected) : rc == kStoreNotFound;
      if (!matches) return 0;
      if (Write(c, key, desired) < 0 || !t.Commit()) return kStoreError;
      return 1;
    });
  }

  int AcquireLease(const std::string& name, const std::string& owner, long ttl_seconds) override {
    if (ttl_seconds <= 0 || ttl_seconds > kMaxLeaseSeconds) {
      MAILLOG(LOG_ERROR_LEVEL, "lease [%s]: time to live %ld s is out of range", name.c_str(), ttl_seconds);
      return kStoreError;
    }
    return Run([&](Connection& c) {
      WriteTransaction t(c);
      if (!t.open()) return kStoreError;
      sqlite3_int64 now = NowMs();
      {
        Use holder(c.lease_holder_);
        holder->Bind(1, name);
        int rc = holder->Step();
        if (rc == SQLITE_ROW && holder->Int(0) > now) return 0;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return c.Fail("lease read");
      }
      Use take(c.lease_take_);
      take->Bind(1, name);
      take->Bind(2, owner);
      take->Bind(3, now + static_cast<sqlite3_int64>(ttl_seconds) * 1000);
      if (take->Step() != SQLITE_DONE) return c.Fail("lease write");
      return t.Commit() ? 1 : kStoreError;
    });
  }

  int ReleaseLease(const std::string& name, const std::string& owner) override {
    return Run([&](Connection& c) {
      Use s(c.lease_release_);
      s->Bind(1, name);
      s->Bind(2, owner);
      s->Bind(3, NowMs());
      if (s->Step() != SQLITE_DONE) return c.Fail("lease release");
      return sqlite3_changes(c.db()) > 0 ? 1 : 0;
    });
  }

 private:
  // Runs op on the connection of this nesting level, made when there is
  // none; a failed operation closes it (at the outer level, every one, so that
  // the next one is made as the first). op's result.
  template <typename Op>
  int Run(Op op) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const size_t depth = depth_;
    if (depth == 0) {
      const NodeStoreSettings settings = StoreSettings();
      const std::string path = StorePath(settings);
      if (path != path_) {
        connections_.clear();
        path_ = path;
      }
      busy_timeout_ms_ = BusyTimeoutMs(settings);
    }
    if (connections_.size() <= depth) connections_.resize(depth + 1);
    std::unique_ptr<Connection>& c = connections_[depth];
    if (!c) c = Connection::Open(path_, depth == 0, busy_timeout_ms_);
    if (!c) return kStoreError;
    c->SetBusyTimeout(busy_timeout_ms_);
    ++depth_;
    int rc = op(*c);
    --depth_;
    if (rc == kStoreError && depth == 0) {
      connections_.clear();
    } else if (rc == kStoreError) {
      c.reset();
    }
    return rc;
  }

  void CloseBeforeFork() {
    mutex_.lock();
    // A fork from inside a ListEach callback keeps the connections that the
    // iteration still uses.
    if (depth_ == 0) connections_.clear();
  }

  static int Read(Connection& c, const std::string& key, std::string* value) {
    Use s(c.get_);
    s->Bind(1, key);
    int rc = s->Step();
    if (rc == SQLITE_DONE) return kStoreNotFound;
    if (rc != SQLITE_ROW) return c.Fail("read");
    s->TextInto(0, value);
    return 0;
  }

  static int Write(Connection& c, const std::string& key, const std::string& value) {
    Use s(c.put_);
    s->Bind(1, key);
    s->Bind(2, value);
    return s->Step() == SQLITE_DONE ? 0 : c.Fail("write");
  }

  std::recursive_mutex mutex_;
  // One connection for each nesting level (a deque keeps them in place
  // while it grows); all of the store file path_.
  std::deque<std::unique_ptr<Connection>> connections_;
  size_t depth_ = 0;
  std::string path_;
  int busy_timeout_ms_ = kDefaultBusyTimeoutMs;
};

}  // namespace

Store& SqliteBackendStore() { return SqliteStore::Instance(); }

void testing::SetStoreLocation(const std::string& path, const std::string& owner) {
  SqliteStore::Instance().Close();
  RereadStoreSettings();
  TestStorePath() = path;
  StoreOwner() = owner;
}

void testing::ResetStoreLocation() { SetStoreLocation("", kDefaultOwner); }

}  // namespace mailsvc
