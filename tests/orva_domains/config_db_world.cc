/*
 * Builds and inspects a sandbox world's SQLite configuration databases directly from the test
 * process. Two schema scripts recreate older layouts, and ExecSql applies such a script to a
 * database file. QueryRows flattens any query into "|"-joined strings, and DumpDB builds one
 * whole-database text from several QueryRows calls. Errors are reported as non-fatal gtest
 * failures, so the calling test keeps running after a bad statement.
 */
#include "tests/orva_domains/config_db_world.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace orva {
namespace sandbox {

// sqlite3_exec runs the whole string as one script, statement after statement, and stops at the
// first error.
const char kOldMailserverScript[] =
    "create table bcc_table(name TEXT, type INTEGER, bcc_to TEXT);"
    "create unique index bcc_name_index on bcc_table(name, type);"
    "create table access_table(name_type INTEGER, name TEXT, type INTEGER, access INTEGER);"
    "create unique index access_name_index on access_table(name_type, name, type);"
    "create table blackwhite_table(name_type INTEGER, name TEXT, type INTEGER, blackwhite INTEGER);"
    "create unique index blackwhite_name_index on blackwhite_table(name_type, name, type);"
    "create table sender_quota_table(sender TEXT, quota INTEGER);"
    "create unique index sender_quota_index on sender_quota_table(sender);";

const char kOldAliasScript[] =
    "create table alias_info_table(alias TEXT, member TEXT, type INTEGER);"
    "CREATE INDEX alias_index ON alias_info_table (alias);"
    "CREATE INDEX member_index ON alias_info_table (member);"
    "CREATE INDEX type_index ON alias_info_table (type);"
    "create unique index alias_unique_index on alias_info_table (alias, member, type);";

// sqlite3_open creates the file when it is missing. The message comes from sqlite3_exec's own text
// when there is one, otherwise from the handle, and both are read before the free and close that
// follow.
int ExecSql(const std::string& host_path, const std::string& sql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(host_path.c_str(), &db);
  char* error = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << host_path << ": " << (error ? error : sqlite3_errmsg(db));
  sqlite3_free(error);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : -1;
}

std::vector<std::string> QueryRows(const std::string& host_path, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  // Opened read-only, so a missing file fails here instead of being created. On failure the handle
  // is still closed.
  if (sqlite3_open_v2(host_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << host_path << ": " << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::string DumpDB(const std::string& host_path) {
  std::string dump;
  // Schema rows come first, ordered by name so that the dump does not depend on creation order.
  // Each line is type|name|sql, and sqlite_master holds NULL sql for automatic indexes.
  for (const std::string& sql : QueryRows(host_path, "SELECT type, name, sql FROM sqlite_master ORDER BY name;")) {
    dump += sql + "\n";
  }
  for (const std::string& table :
       QueryRows(host_path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;")) {
    // Table names are double-quoted as identifiers, and rows come in rowid order, so equal
    // contents always dump the same way.
    for (const std::string& row : QueryRows(host_path, "SELECT * FROM \"" + table + "\" ORDER BY rowid;")) {
      dump += table + ": " + row + "\n";
    }
  }
  return dump;
}

}  // namespace sandbox
}  // namespace orva
