/*
 * Upgrades the main mail-server database and every alias database to a per-domain layout, where
 * rows that existed before the upgrade go to the primary domain. UpdateBcc changes bcc_table in
 * place and moves the always-BCC setting into it. UpdateAliasDB and UpdateMailserverDB send each
 * backup database and then the live one through UpgradeDB. UpgradeDB runs a script unless the
 * database is missing, lacks the table or already has a listed column, then calls a per-database
 * follow-up step. For the main database that follow-up is CopyPrimaryDomainLimits.
 */
#include "tools/orva_domains/upgrade.h"

#include <unistd.h>

#include <memory>

#include "common/log_line.h"
#include "common/mailsvc/alias.h"
#include "common/mailsvc/alias_db.h"
#include "common/mailsvc/bcc.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/dbhandler.h"
#include "common/mailsvc/mailserver_db.h"
#include "common/mailsvc/multiple_domain.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/store.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_str.h"
#include "common/tool_frame.h"

namespace {

// The same id is written literally as 1 in both SQL scripts, in the column default and in the
// UPDATE, so they must change together.
constexpr int kPrimaryDomain = 1;

// Phase 1: bcc_table of a main database made before BCC rules were kept per
// domain, and the always-BCC address (when one is set) as the primary
// domain's rule, in one transaction: a run that fails part-way leaves the
// table as it was, to be upgraded whole by the next run.
std::string BccUpgradeScript(const std::string& always_bcc) {
  std::string script;
  script += "BEGIN TRANSACTION;";
  // The default puts every existing rule in the primary domain.
  script += "ALTER TABLE bcc_table ADD COLUMN domain_id integer NOT NULL DEFAULT 1;";
  script += "DROP INDEX bcc_name_index;";
  // The old index is swapped for one that includes domain_id, so the same name and type may exist
  // once per domain.
  script += "CREATE UNIQUE INDEX bcc_name_domain_index on bcc_table(name, type, domain_id);";
  if (!always_bcc.empty()) {
    std::string quoted;
    // Doubles each single quote so the address stays one SQL literal; for example, o'b@x becomes
    // 'o''b@x'.
    for (char c : always_bcc) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    script += "INSERT OR REPLACE INTO bcc_table(name, type, bcc_to, domain_id) VALUES('', " +
              std::to_string(BCC_ALWAYS) + ", '" + quoted + "', " + std::to_string(kPrimaryDomain) + ");";
  }
  script += "END TRANSACTION;";
  return script;
}

// Phase 2: alias_info_table of an alias database made before aliases were
// kept per domain; every alias present goes to the primary domain.
std::string AliasUpgradeScript() {
  std::string script;
  script += "BEGIN TRANSACTION;";
  script += "ALTER TABLE alias_info_table ADD COLUMN domain_idx INTEGER;";
  script += "CREATE INDEX IF NOT EXISTS domain_idx_index ON alias_info_table (domain_idx);";
  // The column has no default, so existing rows are set explicitly.
  script += "UPDATE alias_info_table SET domain_idx=1;";
  script += "DROP INDEX alias_unique_index;";
  script += "CREATE UNIQUE INDEX IF NOT EXISTS alias_unique_index ON alias_info_table (alias, member, type, domain_idx);";
  script += "END TRANSACTION;";
  return script;
}

template <typename T>
T Setting(Config& settings, const char* key) {
  // Throws boost::bad_any_cast when the stored value is not a Value<T>.
  return boost::any_cast<Value<T>>(settings.Get(key)).value;
}

}  // namespace

int UpdateBcc() {
  // Recorded before the handler is made; a file absent here is treated as already current at the
  // check below.
  const bool existed = OLIBCFileExist(kMailserverDBPath);
  std::unique_ptr<DBHandler> db(new DBHandler(kMailserverDBPath, kMailserverDBCreateScript));
  // No file means nothing to upgrade, so this returns 0 without disconnecting.
  if (access(kMailserverDBPath, F_OK) != 0) return 0;
  int result = 0;
  std::string always_bcc;
  if (db->connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "database connect error");
    result = -1;
  } else if (db->IsColumnExists("bcc_table", "domain_id") || !existed) {
    result = 0;
  } else if (const int got = mailConfGet("always_bcc", always_bcc); got < 0 && got != mailsvc::kStoreNotFound) {
    // A setting that was never made means no always-BCC address; only a
    // store that cannot be read is a failure.
    MAILLOG(LOG_ERROR_LEVEL, "Failed to get always bcc");
    result = -1;
  } else if (db->ExecCmd(BccUpgradeScript(always_bcc)) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to add columns for bcc_table");
    result = -1;
  }
  db->disconnect();
  return result;
}

int UpdateAliasDB() {
  std::list<std::string> targets;
  if (GetBackupDBList(targets) == -1) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to get backup alias db");
    return -1;
  }
  // The live database is upgraded last, after every backup.
  targets.push_back(kAliasDBPath);
  Postfix settings;
  if (settings.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Load postfix fail");
    return -1;
  }
  // The create script depends on the account_type setting.
  const std::string create = AliasDBCreateScript(Setting<std::string>(settings, "account_type"));
  // A domain_idx column marks an alias database as already upgraded, so UpgradeDB leaves it alone.
  const std::map<std::string, std::string> columns = {{"alias_info_table", "domain_idx"}};
  for (const std::string& target : targets) {
    // A failed database is logged and the loop goes on; the return stays 0.
    if (UpgradeDB(target, "alias_info_table", create, AliasUpgradeScript(), columns, SwitchRootAlias) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "Update usage limit data fail: %s", target.c_str());
    }
  }
  return 0;
}

void UpdateMailserverDB() {
  std::list<std::string> targets;
  // Even without the backup list, the main database is still upgraded.
  if (GetBackupDBList(targets) == -1) MAILLOG(LOG_ERROR_LEVEL, "Failed to get backup alias db");
  targets.push_back(kMailserverDBPath);
  for (const std::string& target : targets) {
    // With an empty column map, only the presence of bcc_table decides whether the script runs.
    if (UpgradeDB(target, "bcc_table", kMailserverDBCreateScript, kMailserverDBMultiDomainScript, {},
                  CopyPrimaryDomainLimits) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "Update usage limit data fail: %s", target.c_str());
    }
  }
}

int UpgradeDB(const std::string& path, const std::string& table, const std::string& createScript,
              const std::string& upgradeScript, const std::map<std::string, std::string>& columns,
              const boost::function<int(const std::string&)>& afterStep) {
  // For a missing file, afterStep still runs and its result is ignored.
  if (access(path.c_str(), F_OK) != 0) {
    afterStep(path);
    return 1;
  }
  {
    // This scope ends the handler before afterStep opens the same path.
    DBHandler db(path, createScript);
    if (db.connect() != 0) return -1;
    // A database without the table gets neither the script nor afterStep.
    if (!db.IsTableExist(table)) return 0;
    for (const auto& column : columns) {
      if (db.IsColumnExists(column.first, column.second)) {
        MAILLOG(LOG_NOTE_LEVEL, "column [%s] in table [%s] existed, so don't ExecCmd", column.second.c_str(),
                column.first.c_str());
        return 0;
      }
    }
    if (db.ExecCmd(upgradeScript) != 0) return -1;
    db.disconnect();
  }
  afterStep(path);
  return 1;
}

int GetBackupDBList(std::list<std::string>& paths) {
  // A missing backup folder is not an error: paths stays unchanged.
  if (!OLIBCFileCheckDir(kAliasBackupDir)) return 0;
  POLIBC_SZLIST entries = OLIBCSzListAlloc(1024);
  if (!entries) {
    MAILLOG(LOG_ERROR_LEVEL, "Out of memory");
    return -1;
  }
  if (OLIBCFileEnumDir(kAliasBackupDir, nullptr, entries, 128) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to enum bkp folder");
    OLIBCSzListFree(entries);
    return -1;
  }
  for (int i = 0; i < OLIBCSzListCount(entries); ++i) {
    // Entry names are appended directly, so kAliasBackupDir must end with a separator.
    paths.push_back(std::string(kAliasBackupDir) + OLIBCSzListGet(entries, i));
  }
  OLIBCSzListFree(entries);
  return 0;
}

int CopyPrimaryDomainLimits(const std::string& path) {
  MultipleDomain::DomainSetting domain_setting(path);
  Postfix settings;
  if (domain_setting.GetError() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Update fail for db: %s", path.c_str());
    return -1;
  }
  if (settings.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Load postfix setting error");
    return -1;
  }
  // Makes the primary domain's settings row before it is updated; the result is not checked.
  domain_setting.CreateSettings(kPrimaryDomain);
  std::map<MultipleDomain::RT_KEYSET, int> limits;
  limits[MultipleDomain::RT_MAIL_SIZE] = Setting<int>(settings, "message_limit");
  limits[MultipleDomain::RT_ATTACH] = Setting<int>(settings, "cleanup_sender_attachment_limit");
  limits[MultipleDomain::RT_FLOW] = Setting<int>(settings, "smtpd_sasl_sender_flow_limit");
  // The sender rate limit is stored as the domain's quota limit.
  limits[MultipleDomain::RT_QUOTA] = Setting<int>(settings, "smtpd_sasl_sender_rate_limit");
  std::map<MultipleDomain::EN_KEYSET, bool> switches;
  // Inverted, so disable_auto_forward set to true turns forwarding off for the domain.
  switches[MultipleDomain::EN_FORWARD] = !Setting<bool>(settings, "disable_auto_forward");
  switches[MultipleDomain::EN_ATTACH] = Setting<bool>(settings, "reject_sender_attachment_exceed");
  switches[MultipleDomain::EN_FLOW] = Setting<bool>(settings, "reject_sender_flow_exceed");
  switches[MultipleDomain::EN_QUOTA] = Setting<bool>(settings, "reject_sasl_sender_rate_exceed");
  domain_setting.UpdateEnableSettings(kPrimaryDomain, switches);
  domain_setting.UpdateRateSettings(kPrimaryDomain, limits);
  return 0;
}
