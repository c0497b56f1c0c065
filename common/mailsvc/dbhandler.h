// DBHandler: one SQLite connection to a database file, created with a fixed
// creation script the first time it is opened.
#pragma once

#include <sqlite3.h>

#include <string>

#include "common/tool_frame.h"

class DBHandler {
 public:
  // path: the database file. creation_sql: the script that makes a new file's
  // tables (may hold several statements). file_mode: -1 for a database every
  // service may read (a new file 0644, an existing one left as it is); else
  // the mode of the file, given to a new one from the start and to an existing
  // one at connect() (through its descriptor; a link is refused), e.g. 0600
  // for records only root may read. Nothing is opened yet.
  DBHandler(const std::string& path, const std::string& creation_sql, int file_mode = -1);
  // Closes the connection if open.
  ~DBHandler();
  DBHandler(const DBHandler&) = delete;
  DBHandler& operator=(const DBHandler&) = delete;

  // Opens the database. A missing file is built in a temporary file next to
  // it with the creation script and moved into place only when the whole
  // script succeeded, so no half-created database is ever seen; an existing
  // file is opened unchanged but for the handler's mode; a file that is not a
  // database (or is damaged) is a failure. Calling it on an open handler does nothing.
  // 0 on success, negative on failure (logged with the SQLite message).
  int connect();
  // Closes the connection; nothing to do when not open. 0, or negative when
  // SQLite refuses to close (logged).
  int disconnect();

  // Runs one text of one or more statements. 0, or negative (logged).
  int ExecCmd(const std::string& sql);
  // Runs each text of cmds by itself, in list order, stopping at the first
  // failing one. With transaction, all run inside one transaction that is
  // rolled back when one fails; without, the texts that ran before a failing
  // one keep their effects. 0 on success; otherwise the SQLite result code
  // of the failure (positive; logged), or -1 when not connected.
  int exeCmds(const SQLCmd& cmds, bool transaction);

  // True when the table exists; false when not, or on failure (logged).
  bool IsTableExist(const std::string& table);
  // True when the table has the column; false when not, or on failure.
  bool IsColumnExists(const std::string& table, const std::string& column);

  // How long a statement waits for a database that another connection holds
  // locked. 0, or negative when not connected.
  int setBusyTimeout(int milliseconds);

  // The open connection, owned by the handler; null when not connected.
  sqlite3* getDB() { return db_; }

 private:
  int CreateDatabase();
  int CorrectFileMode();

  std::string path_;
  std::string creation_sql_;
  int file_mode_;
  sqlite3* db_ = nullptr;
};
