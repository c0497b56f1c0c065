// orva_db_schema: brings the stored schema of a configuration database up to
// its creation script. Every statement of the script that no stored
// definition ("select sql from sqlite_master") equals, ASCII case ignored,
// is run; all of them in one transaction, rolled back at the first failure.
//
//   orva_db_schema update mailserver    the main configuration database
//   orva_db_schema update alias         the alias database
//
// Anything else prints the usage text. A missing database is left missing.
// The exit status is 0 in every case; failures are logged.
#include <sqlite3.h>
#include <stdio.h>
#include <strings.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/alias_db.h"
#include "common/mailsvc/mailserver_db.h"
#include "common/mailsvc/strutil.h"
#include "common/platform/olibc_file.h"

namespace {

const char kUsage[] =
    "mail server db tool\n\toptions:\n\t\tupdate {mailserver|alias} : update db schema\n\texample:\n\t\t"
    "orva_db_schema update mailserver";

struct Target {
  const char* name;
  void (*update)();
};

// The statements of script that the database at path does not hold yet.
std::vector<std::string> MissingStatements(const char* path, const std::string& script) {
  std::vector<std::string> missing;
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) {
    MAILLOG(LOG_ERROR_LEVEL, "open ed fail");
    sqlite3_close(db);
    return missing;
  }
  const std::vector<std::string> statements = StringSplit(script, ";");
  std::vector<std::string> stored;
  sqlite3_stmt* query = nullptr;
  int rc = sqlite3_prepare_v2(db, "select sql from sqlite_master", -1, &query, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
      const unsigned char* sql = sqlite3_column_text(query, 0);
      stored.push_back(sql ? reinterpret_cast<const char*>(sql) : "");
    }
  }
  if (rc != SQLITE_DONE) {
    MAILLOG(LOG_ERROR_LEVEL, "sqlite3_step: [%d] %s\n", rc, sqlite3_errmsg(db));
    sqlite3_finalize(query);
    query = nullptr;
    MAILLOG(LOG_ERROR_LEVEL, "get db schema fail");
  }
  sqlite3_finalize(query);
  for (const std::string& statement : statements) {
    // The text after the script's last ";" is no statement.
    if (statement.empty()) continue;
    bool held = false;
    for (const std::string& sql : stored) {
      if (strcasecmp(sql.c_str(), statement.c_str()) == 0) {
        held = true;
        break;
      }
    }
    if (!held) missing.push_back(statement);
  }
  sqlite3_close(db);
  return missing;
}

// Runs sql; SQLite's result code.
int Exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

void ApplyStatements(const char* path, const std::vector<std::string>& statements) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) {
    MAILLOG(LOG_ERROR_LEVEL, "open ed fail");
    sqlite3_close(db);
    return;
  }
  int rc = Exec(db, "begin transaction;");
  if (rc != SQLITE_OK) {
    MAILLOG(LOG_ERROR_LEVEL, "begin transaction fail, err: %d, %s", rc, sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  for (const std::string& statement : statements) {
    rc = Exec(db, statement);
    if (rc != SQLITE_OK) {
      // Closing the connection rolls the open transaction back.
      MAILLOG(LOG_ERROR_LEVEL, "exec cmd: %s fail, err: %d, %s", statement.c_str(), rc, sqlite3_errmsg(db));
      sqlite3_close(db);
      return;
    }
  }
  rc = Exec(db, "commit transaction;");
  if (rc != SQLITE_OK) {
    MAILLOG(LOG_ERROR_LEVEL, "commit transaction fail, err: %d, %s", rc, sqlite3_errmsg(db));
  }
  sqlite3_close(db);
}

void UpdateSchema(const char* path, const char* script) {
  if (!OLIBCFileExist(path)) return;
  const std::vector<std::string> missing = MissingStatements(path, script);
  if (missing.empty()) return;
  ApplyStatements(path, missing);
}

void UpdateMailserverDB() { UpdateSchema(kMailserverDBPath, kMailserverDBCreateScript); }
void UpdateAliasDB() { UpdateSchema(kAliasDBPath, kAliasDBSchemaScript); }

const Target kTargets[] = {{"mailserver", UpdateMailserverDB}, {"alias", UpdateAliasDB}};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "update") {
    for (const Target& target : kTargets) {
      if (std::string(argv[2]) == target.name) {
        target.update();
        return 0;
      }
    }
  }
  puts(kUsage);
  return 0;
}
