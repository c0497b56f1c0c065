// The alias component: the rows of alias_info_table (alias, member, type,
// domain_idx) read by load(), imported from and exported to the alias list
// file (alias_file.h), and the root alias that names the administrator of
// the account type. Imported members wait in memory until save() adds them.
#include "common/mailsvc/alias.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/mailsvc/alias_db.h"
#include "common/log_line.h"
#include "common/mailsvc/dbhandler.h"
#include "common/mailsvc/settings.h"
#include "mailsvc/alias/alias_file.h"
#include "mailsvc/sqlite_statement.h"
#include "platform/file_replace.h"

namespace {

constexpr int kBusyTimeoutMs = 60000;
constexpr int kPrimaryDomain = 1;

// The administrator that the root alias names for the loaded settings;
// false when the account type's administrator cannot be named (logged).
bool AdministratorOf(Postfix& settings, std::string* accountType, std::string* administrator) {
  *accountType = boost::any_cast<Value<std::string>>(settings.Get("account_type")).value;
  if (*accountType == "win") {
    const std::string domain = boost::any_cast<Value<std::string>>(settings.Get("win_domain_short_name")).value;
    if (domain.empty()) {
      MAILLOG(LOG_ERROR_LEVEL, "no Windows domain (win_domain_short_name) for the root alias");
      return false;
    }
    *administrator = domain + "\\Administrator";
  } else if (*accountType == "ldap") {
    std::string domain = settings.GetMultiDomainMap()[kPrimaryDomain];
    if (domain.empty()) domain = boost::any_cast<Value<std::string>>(settings.Get("smtp_main_domain")).value;
    if (domain.empty()) {
      MAILLOG(LOG_ERROR_LEVEL, "no primary domain for the LDAP administrator of the root alias");
      return false;
    }
    *administrator = "admin@" + domain;
  } else {
    *administrator = "admin";
  }
  return true;
}

// Reads the whole file at path. false when it cannot be read (logged).
bool ReadWholeFile(const std::string& path, std::string* text) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot open alias file [%s]: %m", path.c_str());
    return false;
  }
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) text->append(buffer, got);
  bool ok = !ferror(file);
  fclose(file);
  if (!ok) MAILLOG(LOG_ERROR_LEVEL, "cannot read alias file [%s]", path.c_str());
  return ok;
}

}  // namespace

int SwitchRootAlias(const std::string& dbPath) {
  Postfix settings;
  std::string account_type, administrator;
  if (settings.LoadSettings() < 0 || !AdministratorOf(settings, &account_type, &administrator)) return -1;
  DBHandler db(dbPath, AliasDBCreateScript(account_type));
  if (db.connect() != 0 || db.setBusyTimeout(kBusyTimeoutMs) != 0) return -1;
  // The seed rows of every account type (the placeholders of a new
  // database included) take the current administrator; an alias row that
  // would then repeat another is replaced by it.
  mailsvc::Statement update(db.getDB(),
                            "UPDATE OR REPLACE alias_info_table SET member = ?1 WHERE alias = 'root' AND type = 0 "
                            "AND (member = 'admin' OR member LIKE 'admin@%' OR member LIKE '%\\Administrator');");
  if (!update.ok()) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot switch the root alias of [%s]: %s", dbPath.c_str(), sqlite3_errmsg(db.getDB()));
    return -1;
  }
  update.Bind(1, administrator);
  if (update.Step() != SQLITE_DONE) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot switch the root alias of [%s]: %s", dbPath.c_str(), sqlite3_errmsg(db.getDB()));
    return -1;
  }
  MAILLOG(LOG_NOTE_LEVEL, "root alias of [%s] names [%s]", dbPath.c_str(), administrator.c_str());
  return 0;
}

Alias::Alias(const std::string& dbPath) : path_(dbPath) {}

int Alias::load() {
  if (access(path_.c_str(), F_OK) != 0 && SwitchRootAlias(path_) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot create the alias database [%s]", path_.c_str());
    return -1;
  }
  DBHandler db(path_, kAliasDBCreateScriptLocal);
  if (db.connect() != 0 || db.setBusyTimeout(kBusyTimeoutMs) != 0) return -1;
  mailsvc::Statement select(db.getDB(), "SELECT domain_idx, alias, type, member FROM alias_info_table;");
  if (!select.ok()) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read aliases of [%s]: %s", path_.c_str(), sqlite3_errmsg(db.getDB()));
    return -1;
  }
  std::set<Row> rows;
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    rows.emplace(static_cast<int>(select.Int(0)), select.Text(1), static_cast<int>(select.Int(2)), select.Text(3));
  }
  if (rc != SQLITE_DONE) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read aliases of [%s]: %s", path_.c_str(), sqlite3_errmsg(db.getDB()));
    return -1;
  }
  rows_.swap(rows);
  imported_.clear();
  loaded_ = true;
  return 0;
}

int Alias::ImportAlias(const std::string& path, int domainId) {
  if (!loaded_) {
    MAILLOG(LOG_ERROR_LEVEL, "aliases of [%s] not loaded", path_.c_str());
    return -1;
  }
  std::string text, error;
  std::vector<alias_file::Entry> entries;
  if (!ReadWholeFile(path, &text)) return -1;
  int bad_line = alias_file::Parse(text, &entries, &error);
  if (bad_line != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "alias file [%s] line %d: %s", path.c_str(), bad_line, error.c_str());
    return -1;
  }
  for (const alias_file::Entry& entry : entries) {
    Row row(domainId, entry.alias, entry.type, entry.member);
    rows_.insert(row);
    imported_.insert(row);
  }
  MAILLOG(LOG_NOTE_LEVEL, "read %zu alias members for domain %d from [%s]", entries.size(), domainId, path.c_str());
  return 0;
}

int Alias::ExportAlias(const std::string& path, int domainId) {
  if (!loaded_) {
    MAILLOG(LOG_ERROR_LEVEL, "aliases of [%s] not loaded", path_.c_str());
    return -1;
  }
  std::string text = "# aliases of domain " + std::to_string(domainId) + ": alias type member\n";
  for (const Row& row : rows_) {
    if (std::get<0>(row) != domainId) continue;
    text += alias_file::FormatLine({std::get<1>(row), std::get<2>(row), std::get<3>(row)});
  }
  orva_platform::ReplaceOptions options;
  if (orva_platform::ReplaceFileContents(path.c_str(), text, options) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write alias file [%s]", path.c_str());
    return -1;
  }
  return 0;
}

int Alias::save() {
  if (imported_.empty()) return 0;
  DBHandler db(path_, kAliasDBCreateScriptLocal);
  if (db.connect() != 0 || db.setBusyTimeout(kBusyTimeoutMs) != 0) return -1;
  // Whether a member is already there is decided inside the write
  // transaction, against the rows as they are then: nothing read earlier is
  // written back, so no other writer's change is undone.
  if (db.ExecCmd("BEGIN IMMEDIATE TRANSACTION;") != 0) return -1;
  mailsvc::Statement insert(db.getDB(),
                            "INSERT INTO alias_info_table (alias, member, type, domain_idx) SELECT ?1, ?2, ?3, ?4 "
                            "WHERE NOT EXISTS (SELECT 1 FROM alias_info_table WHERE alias = ?1 AND member = ?2 "
                            "AND type = ?3 AND domain_idx = ?4);");
  bool ok = insert.ok();
  size_t added = 0;
  for (auto row = imported_.begin(); ok && row != imported_.end(); ++row) {
    sqlite3_reset(insert.get());
    insert.Bind(1, std::get<1>(*row));
    insert.Bind(2, std::get<3>(*row));
    insert.Bind(3, static_cast<sqlite3_int64>(std::get<2>(*row)));
    insert.Bind(4, static_cast<sqlite3_int64>(std::get<0>(*row)));
    ok = insert.Step() == SQLITE_DONE;
    if (ok) added += static_cast<size_t>(sqlite3_changes(db.getDB()));
  }
  if (!ok) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot save aliases of [%s]: %s", path_.c_str(), sqlite3_errmsg(db.getDB()));
    db.ExecCmd("ROLLBACK TRANSACTION;");
    return -1;
  }
  if (db.ExecCmd("COMMIT TRANSACTION;") != 0) return -1;
  MAILLOG(LOG_NOTE_LEVEL, "saved %zu imported alias members (%zu new) in [%s]", imported_.size(), added,
          path_.c_str());
  imported_.clear();
  return 0;
}
