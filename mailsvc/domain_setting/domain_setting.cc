// Per-domain usage settings: the switches and limits of each domain in
// multi_domain_enable_table and multi_domain_rate_table of the main
// configuration database.
#include <sqlite3.h>

#include "common/mailsvc/mailserver_db.h"
#include "common/log_line.h"
#include "common/mailsvc/dbhandler.h"
#include "common/mailsvc/multiple_domain.h"
#include "mailsvc/domain_setting/usage_tables.h"
#include "mailsvc/sqlite_statement.h"

namespace MultipleDomain {
namespace {

// Passed to setBusyTimeout in the constructor: 60000 ms, one minute.
constexpr int kBusyTimeoutMs = 60000;

// Maps a switch key to its column name; null for a value outside the switch, which UpdateColumns
// logs and refuses. The name is spliced into the SQL text, so only these literals may reach
// UpdateRow.
const char* EnableColumn(EN_KEYSET key) {
  switch (key) {
    case EN_ATTACH: return "en_attach";
    case EN_QUOTA: return "en_quota";
    case EN_FLOW: return "en_flow";
    case EN_FORWARD: return "en_forward";
  }
  return nullptr;
}

// Same as EnableColumn for the rate table's limit keys.
const char* RateColumn(RT_KEYSET key) {
  switch (key) {
    case RT_ATTACH: return "rt_attach";
    case RT_QUOTA: return "rt_quota";
    case RT_FLOW: return "rt_flow";
    case RT_MAIL_SIZE: return "rt_mail_size";
  }
  return nullptr;
}

// Runs the statements of one update in a transaction: the domain's row is
// created first, then each (column, value) is set. 0, negative (logged).
int UpdateRow(DBHandler* db, const char* table, int domainId,
              const std::vector<std::pair<const char*, int>>& values) {
  // All statements of one update commit or roll back together; IMMEDIATE takes the write lock
  // before the first statement runs.
  if (db->ExecCmd("BEGIN IMMEDIATE TRANSACTION;") != 0) return -1;
  int rc = 0;
  {
    // INSERT OR IGNORE gives a new domain its row with the schema defaults and leaves an existing
    // row alone, so an update to a domain without rows creates them first. The braces end the
    // insert statement before the updates run.
    mailsvc::Statement insert(db->getDB(),
                              (std::string("INSERT OR IGNORE INTO ") + table + "(domain_id) VALUES(?1);").c_str());
    if (!insert.ok()) {
      rc = -1;
    } else {
      insert.Bind(1, static_cast<sqlite3_int64>(domainId));
      if (insert.Step() != SQLITE_DONE) rc = -1;
    }
  }
  // Example: the enable update {EN_FORWARD: false} runs "UPDATE multi_domain_enable_table SET
  // en_forward = ?1 WHERE domain_id = ?2" with 0 and the domain id. A negative rc stops the loop
  // before another statement is prepared.
  for (const auto& value : values) {
    if (rc < 0) break;
    mailsvc::Statement update(
        db->getDB(), (std::string("UPDATE ") + table + " SET " + value.first + " = ?1 WHERE domain_id = ?2;").c_str());
    if (!update.ok()) {
      rc = -1;
      break;
    }
    update.Bind(1, static_cast<sqlite3_int64>(value.second));
    update.Bind(2, static_cast<sqlite3_int64>(domainId));
    if (update.Step() != SQLITE_DONE) rc = -1;
  }
  if (rc < 0) {
    // The error message is read before ROLLBACK, so it reports the statement that failed; the
    // rollback also drops a row the insert just made.
    MAILLOG(LOG_ERROR_LEVEL, "cannot update %s of domain %d: %s", table, domainId, sqlite3_errmsg(db->getDB()));
    db->ExecCmd("ROLLBACK TRANSACTION;");
    return -1;
  }
  // Success only when the commit itself succeeds.
  return db->ExecCmd("COMMIT TRANSACTION;") == 0 ? 0 : -1;
}

// Sets the columns that entries name (through column_of) in the domain's
// row of table. 0, negative (logged).
template <typename Key, typename Number>
int UpdateColumns(DBHandler* db, const char* table, int domainId, const std::map<Key, Number>& entries,
                  const char* (*column_of)(Key)) {
  // Values follow the map's key order; a bool becomes 0 or 1, e.g. true gives 1.
  std::vector<std::pair<const char*, int>> values;
  for (const auto& entry : entries) {
    const char* column = column_of(entry.first);
    // An unknown key fails before any transaction starts, so none of the entries is written.
    if (!column) {
      MAILLOG(LOG_ERROR_LEVEL, "unknown key %d for %s", static_cast<int>(entry.first), table);
      return -1;
    }
    values.emplace_back(column, static_cast<int>(entry.second));
  }
  return UpdateRow(db, table, domainId, values);
}

}  // namespace

DomainSetting::DomainSetting(const std::string& dbPath)
    : path_(dbPath), db_(new DBHandler(dbPath, kMailserverDBCreateScript)) {
  // A negative error_ makes every public method return -1 without touching the database.
  if (db_->connect() != 0 || db_->setBusyTimeout(kBusyTimeoutMs) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "domain settings: cannot open [%s]", dbPath.c_str());
    error_ = -1;
  }
}

DomainSetting::~DomainSetting() = default;

int DomainSetting::GetError() const { return error_; }

int DomainSetting::CreateSettings(int domainId) {
  if (error_ < 0) return -1;
  // An empty value list runs only the insert. The two tables use separate transactions, so when
  // the rate table fails the enable row stays.
  if (UpdateRow(db_.get(), "multi_domain_enable_table", domainId, {}) < 0 ||
      UpdateRow(db_.get(), "multi_domain_rate_table", domainId, {}) < 0) {
    return -1;
  }
  return 0;
}

int DomainSetting::UpdateEnableSettings(int domainId, const std::map<EN_KEYSET, bool>& switches) {
  if (error_ < 0) return -1;
  return UpdateColumns(db_.get(), "multi_domain_enable_table", domainId, switches, EnableColumn);
}

int DomainSetting::UpdateRateSettings(int domainId, const std::map<RT_KEYSET, int>& limits) {
  if (error_ < 0) return -1;
  return UpdateColumns(db_.get(), "multi_domain_rate_table", domainId, limits, RateColumn);
}

int DomainSetting::SetAllRedisKey() {
  // Reads both tables from this database, then publishes them; a failure in either step returns
  // -1.
  if (error_ < 0) return -1;
  DomainUsage usage;
  if (ReadDomainUsage(db_->getDB(), &usage) < 0) return -1;
  return PublishDomainUsage(usage);
}

}  // namespace MultipleDomain
