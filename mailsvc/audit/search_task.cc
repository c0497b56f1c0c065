// The audit search-task database and the stop of a search.
#include <sqlite3.h>

#include <string>

#include "common/mailsvc/audit.h"
#include "platform/proc_identity.h"

namespace brevantserver {
namespace audit {
namespace db {
namespace {

// SQLite waits up to 60 s for a lock held by another connection before a statement fails as busy.
constexpr int kBusyTimeoutMs = 60000;
// Runs on every open, so an empty database gains the table, and IF NOT EXISTS leaves an existing
// table and its rows as they are. A row inserted without values gets pid 0, start time 0 and state
// 'running'.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS search_task(id INTEGER PRIMARY KEY, pid INTEGER NOT NULL DEFAULT 0,"
    " start_time INTEGER NOT NULL DEFAULT 0, state TEXT NOT NULL DEFAULT 'running');";

// Builds the error for the caller to throw. A null handle means the open could not allocate a
// connection, so there is no message to ask of it.
std::runtime_error Failure(sqlite3* db, const std::string& what) {
  return std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One prepared statement, finalized with the object.
class Statement {
 public:
  // If preparing fails, the throw leaves the object unconstructed and its destructor does not run.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      throw Failure(db, "search-task database");
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  // Copies are deleted so that each prepared statement is finalized exactly once.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  // SQLITE_ROW or SQLITE_DONE; throws on an error.
  int Step() {
    int rc = sqlite3_step(statement_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw Failure(db_, "search-task database");
    return rc;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Columns are read by position, so the SELECT lists in List and Find must keep the order id, pid,
// start_time, state. A NULL state reads as empty text.
record::SearchTask RowOf(sqlite3_stmt* row) {
  record::SearchTask task;
  task.id = sqlite3_column_int(row, 0);
  task.pid = sqlite3_column_int(row, 1);
  task.startTime = static_cast<unsigned long long>(sqlite3_column_int64(row, 2));
  const unsigned char* state = sqlite3_column_text(row, 3);
  task.state = state ? reinterpret_cast<const char*>(state) : "";
  return task;
}

}  // namespace

// Owns the connection and closes it in its destructor.
struct SearchTaskDB::Handle {
  sqlite3* db = nullptr;
  ~Handle() { sqlite3_close(db); }
};

SearchTaskDB::SearchTaskDB(const std::string& path) : handle_(new Handle) {
  // Without SQLITE_OPEN_CREATE, a database file that is not there makes the open fail instead of
  // creating it.
  if (sqlite3_open_v2(path.c_str(), &handle_->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    throw Failure(handle_->db, "cannot open " + path);
  }
  sqlite3_busy_timeout(handle_->db, kBusyTimeoutMs);
  if (sqlite3_exec(handle_->db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw Failure(handle_->db, "cannot open " + path);
  }
}

SearchTaskDB::~SearchTaskDB() = default;

// The modifier is ignored, and every row is returned in id order.
std::vector<record::SearchTask> SearchTaskDB::List(const ListModifier&) {
  Statement list(handle_->db, "SELECT id, pid, start_time, state FROM search_task ORDER BY id;");
  std::vector<record::SearchTask> tasks;
  while (list.Step() == SQLITE_ROW) tasks.push_back(RowOf(list.get()));
  return tasks;
}

// Returns true and fills *task when a row has this id. Otherwise it returns false and *task is
// left as it was.
bool SearchTaskDB::Find(int id, record::SearchTask* task) {
  Statement find(handle_->db, "SELECT id, pid, start_time, state FROM search_task WHERE id = ?;");
  sqlite3_bind_int(find.get(), 1, id);
  if (find.Step() != SQLITE_ROW) return false;
  *task = RowOf(find.get());
  return true;
}

// An id with no row changes nothing and does not throw.
void SearchTaskDB::SetState(int id, const std::string& state) {
  Statement update(handle_->db, "UPDATE search_task SET state = ? WHERE id = ?;");
  sqlite3_bind_text(update.get(), 1, state.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(update.get(), 2, id);
  update.Step();
}

Provider& Provider::Instance() {
  static Provider provider;
  return provider;
}

// Each call opens a new connection, which the caller owns and which is closed when the pointer is
// dropped.
template <>
std::unique_ptr<SearchTaskDB> Provider::Get<SearchTaskDB>() {
  return std::unique_ptr<SearchTaskDB>(new SearchTaskDB(path::SearchTaskDB()));
}

}  // namespace db

namespace control {
namespace {
// How long a search may take to end after SIGTERM, and again after SIGKILL.
constexpr int kGraceMs = 5000;
}  // namespace

// An unknown id throws, and a task in any state other than 'running' is left alone. A pid of 0
// (the column default) signals nothing, so only the state changes.
void SearchTaskControl::Stop(int id) {
  std::unique_ptr<db::SearchTaskDB> tasks = db::Provider::Instance().Get<db::SearchTaskDB>();
  record::SearchTask task;
  if (!tasks->Find(id, &task)) throw std::runtime_error("no search task " + std::to_string(id));
  if (task.state != "running") return;
  // Only a process that is still the recorded search is signalled; one that
  // ended (its pid perhaps reused) is left alone.
  if (task.pid > 0 &&
      orva_platform::EndProcessIfProgram(task.pid, path::SearchProgram().c_str(), task.startTime, kGraceMs) < 0) {
    // When ending the process fails, the state stays 'running'.
    throw std::runtime_error("cannot stop the process of search task " + std::to_string(id));
  }
  tasks->SetState(id, "stopped");
}

}  // namespace control
}  // namespace audit
}  // namespace brevantserver
