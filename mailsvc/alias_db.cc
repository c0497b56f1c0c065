/*
 * Holds the SQL text for the alias database: a table of alias, member, type and domain_idx, an
 * index on each column, and a unique index over all four. The create scripts build the table in
 * one transaction and seed root in domain 0. The LDAP and Windows scripts carry a %q placeholder
 * in SQLite's printf style. AliasDBCreateScript picks the script by account type.
 */
#include "common/mailsvc/alias_db.h"

// kAliasDBSchemaScript is this text alone, with no transaction or seed row. Because of the unique
// index, inserting a row identical in all four fields fails.
#define ALIAS_SCHEMA                                                                                         \
  "create table alias_info_table(alias TEXT, member TEXT, type INTEGER, domain_idx INTEGER);"                \
  "CREATE INDEX alias_index ON alias_info_table (alias);"                                                    \
  "CREATE INDEX member_index ON alias_info_table (member);"                                                  \
  "CREATE INDEX type_index ON alias_info_table (type);"                                                      \
  "CREATE INDEX domain_idx_index ON alias_info_table (domain_idx);"                                          \
  "create unique index alias_unique_index on alias_info_table (alias, member, type, domain_idx);"

// Literal concatenation splices member into the insert at compile time, so member must be a string
// literal. The transaction makes the table, its indexes and the seed row appear together.
#define ALIAS_CREATE_WITH_ROOT(member)                                                                       \
  "BEGIN TRANSACTION;" ALIAS_SCHEMA                                                                          \
  "insert into alias_info_table (alias, member, type, domain_idx) values ('root', '" member "', 0, 0);"    \
  "COMMIT TRANSACTION;"

const char kAliasDBPath[] = "/var/packages/Brevant-Server/etc/alias.db";
const char kAliasBackupDir[] = "/var/packages/Brevant-Server/target/etc/alias_bkp/";
const char kAliasDBSchemaScript[] = ALIAS_SCHEMA;
const char kAliasDBCreateScriptLocal[] = ALIAS_CREATE_WITH_ROOT("admin");
const char kAliasDBCreateScriptLdap[] = ALIAS_CREATE_WITH_ROOT("admin@%q");
const char kAliasDBCreateScriptWin[] = ALIAS_CREATE_WITH_ROOT("%q\\Administrator");

// Any other value, whether empty or unknown, gets the local script with root→admin.
const char* AliasDBCreateScript(const std::string& accountType) {
  if (accountType == "ldap") return kAliasDBCreateScriptLdap;
  if (accountType == "win") return kAliasDBCreateScriptWin;
  return kAliasDBCreateScriptLocal;
}
