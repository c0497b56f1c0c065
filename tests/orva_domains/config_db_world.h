// The configuration databases of a sandbox world, made and read from the
// test process with SQLite: databases of the layout earlier versions made,
// and whole-content dumps to show what a run changed.
#pragma once

#include <string>
#include <vector>

namespace orva {
namespace sandbox {

// A main configuration database as versions before per-domain BCC rules
// and limits made it (no domain_id, no limit tables).
extern const char kOldMailserverScript[];
// An alias database as versions before per-domain aliases made it (no
// domain_idx).
extern const char kOldAliasScript[];

// Runs sql on the database file at host_path (made when missing). 0 or
// negative (a test failure).
int ExecSql(const std::string& host_path, const std::string& sql);
// Every row of the query, its columns joined with "|" (NULL as "NULL").
std::vector<std::string> QueryRows(const std::string& host_path, const std::string& sql);
// The whole database: every schema text, then every row of every table.
std::string DumpDB(const std::string& host_path);

}  // namespace sandbox
}  // namespace orva
