// The alias component of the mail-service library: the aliases and their
// members kept in alias_info_table of the alias database, per domain.
#pragma once

#include <set>
#include <string>
#include <tuple>

class Alias {
 public:
  // A component bound to the alias database at `dbPath`; nothing is read
  // until load().
  explicit Alias(const std::string& dbPath);

  // Reads the aliases of the database into the component. 0 on success,
  // negative when the database cannot be opened or read.
  int load();
  // Adds the aliases listed in the file at `path` to domain `domainId` of
  // the loaded aliases (the file format is in docs/alias-file.md); save()
  // stores them. 0 on success, negative when the file cannot be read or
  // holds no valid alias list (then nothing is added; the first bad line is
  // logged).
  int ImportAlias(const std::string& path, int domainId);
  // Writes the aliases of domain `domainId` to the file at `path`, replacing
  // it. 0 on success, negative on failure.
  int ExportAlias(const std::string& path, int domainId);
  // Stores the imported aliases in the database: in one write transaction,
  // each imported member that the database does not hold by then is added.
  // Rows other writers added, changed or removed since load() stay as they
  // are now. 0 on success, negative on failure (the database then keeps its
  // previous rows).
  int save();

 private:
  // One row of alias_info_table: domain_idx, alias, type, member.
  typedef std::tuple<int, std::string, int, std::string> Row;

  std::string path_;
  bool loaded_ = false;
  std::set<Row> rows_;
  // The rows imported since load() or the last save(), which save() adds.
  std::set<Row> imported_;
};

// Points the seed alias "root" of the alias database at `dbPath` to the
// administrator of the current account type; called after that database
// was upgraded or when it does not exist. 0 on success, negative on failure.
int SwitchRootAlias(const std::string& dbPath);
