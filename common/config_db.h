// The package's configuration databases: the main configuration database
// (BCC rules, access and black/white lists, sender quotas, per-domain
// limits) and the alias database, with their creation scripts and the
// scripts that upgrade databases of earlier versions to the multiple-domain
// layout. The texts are the stored schema: orva_db_schema compares them with
// sqlite_master, so they must not change by a character.
#pragma once

#include <string>

#define MAILSERVER_DB_PATH "/var/packages/Brevant-Server/etc/mailserver.db"
#define ALIAS_DB_PATH "/var/packages/Brevant-Server/etc/alias.db"
// Every entry of this folder is an alias database kept as a backup.
#define ALIAS_BACKUP_DIR "/var/packages/Brevant-Server/target/etc/alias_bkp/"

// The per-domain limit tables; "if not exists" so that running them again
// changes nothing.
#define MULTI_DOMAIN_TABLES_SCRIPT                                                                  \
  "create table if not exists multi_domain_enable_table(domain_id INTEGER, en_attach INTEGER "     \
  "DEFAULT 0, en_quota INTEGER DEFAULT 0, en_flow INTEGER DEFAULT 0, en_forward INTEGER DEFAULT "  \
  "1, en_catch_all INTEGER DEFAULT 0);"                                                             \
  "create unique index if not exists multi_domain_enable_index on "                                \
  "multi_domain_enable_table(domain_id);"                                                           \
  "create table if not exists multi_domain_rate_table(domain_id INTEGER, rt_attach INTEGER "       \
  "DEFAULT 10, rt_quota INTEGER DEFAULT 500, rt_flow INTEGER DEFAULT 2000, rt_mail_size INTEGER "   \
  "DEFAULT 10, catch_all INTEGER DEFAULT -1);"                                                      \
  "create unique index if not exists multi_domain_value_index on "                                 \
  "multi_domain_rate_table(domain_id);"

#define MAILSERVER_DB_CREATE_SCRIPT                                                                 \
  "create table bcc_table(name TEXT, type INTEGER, bcc_to TEXT, domain_id INTEGER NOT NULL "       \
  "DEFAULT 1);"                                                                                     \
  "create unique index bcc_name_index on bcc_table(name, type, domain_id);"                         \
  "create table access_table(name_type INTEGER, name TEXT, type INTEGER, access INTEGER);"          \
  "create unique index access_name_index on access_table(name_type, name, type);"                   \
  "create table blackwhite_table(name_type INTEGER, name TEXT, type INTEGER, blackwhite "          \
  "INTEGER);"                                                                                       \
  "create unique index blackwhite_name_index on blackwhite_table(name_type, name, type);"           \
  "create table sender_quota_table(sender TEXT, quota INTEGER);"                                    \
  "create unique index sender_quota_index on sender_quota_table(sender);" MULTI_DOMAIN_TABLES_SCRIPT

// The alias table and its indexes, without transaction and seed row (the
// schema orva_db_schema keeps up to date).
#define ALIAS_DB_SCHEMA_SCRIPT                                                                      \
  "create table alias_info_table(alias TEXT, member TEXT, type INTEGER, domain_idx INTEGER);"       \
  "CREATE INDEX alias_index ON alias_info_table (alias);"                                           \
  "CREATE INDEX member_index ON alias_info_table (member);"                                         \
  "CREATE INDEX type_index ON alias_info_table (type);"                                             \
  "CREATE INDEX domain_idx_index ON alias_info_table (domain_idx);"                                 \
  "create unique index alias_unique_index on alias_info_table (alias, member, type, domain_idx);"

// The creation script of a new alias database: the schema and the seed row
// of the alias root, whose member is the administrator of the account type.
// The "%q" of the LDAP and Windows seeds stays in the text; SwitchRootAlias
// (common/mailsvc/alias.h) puts the real administrator in.
#define ALIAS_DB_CREATE_SCRIPT_WITH_ROOT(member)                                                    \
  "BEGIN TRANSACTION;" ALIAS_DB_SCHEMA_SCRIPT                                                       \
  "insert into alias_info_table (alias, member, type, domain_idx) values ('root', '" member         \
  "', 0, 0);COMMIT TRANSACTION;"
#define ALIAS_DB_CREATE_SCRIPT_LOCAL ALIAS_DB_CREATE_SCRIPT_WITH_ROOT("admin")
#define ALIAS_DB_CREATE_SCRIPT_LDAP ALIAS_DB_CREATE_SCRIPT_WITH_ROOT("admin@%q")
#define ALIAS_DB_CREATE_SCRIPT_WIN ALIAS_DB_CREATE_SCRIPT_WITH_ROOT("%q\\Administrator")

// Upgrade of a main database made before BCC rules were kept per domain.
#define BCC_DOMAIN_UPGRADE_SCRIPT                                                                   \
  "BEGIN TRANSACTION;"                                                                              \
  "ALTER TABLE bcc_table ADD COLUMN domain_id integer NOT NULL DEFAULT 1;"                          \
  "DROP INDEX bcc_name_index;"                                                                      \
  "CREATE UNIQUE INDEX bcc_name_domain_index on bcc_table(name, type, domain_id);"                  \
  "END TRANSACTION;"

// Upgrade of an alias database made before aliases were kept per domain:
// every existing alias, the root included, goes to the primary domain.
#define ALIAS_DOMAIN_UPGRADE_SCRIPT                                                                 \
  "BEGIN TRANSACTION;"                                                                              \
  "ALTER TABLE alias_info_table ADD COLUMN domain_idx INTEGER;"                                     \
  "CREATE INDEX IF NOT EXISTS domain_idx_index ON alias_info_table (domain_idx);"                   \
  "UPDATE alias_info_table SET domain_idx=1;"                                                       \
  "DROP INDEX alias_unique_index;"                                                                  \
  "CREATE UNIQUE INDEX IF NOT EXISTS alias_unique_index ON alias_info_table (alias, member, type, " \
  "domain_idx);"                                                                                    \
  "END TRANSACTION;"

// The creation script of a new alias database for the setting account_type:
// "ldap", "win", or anything else for local accounts.
inline std::string AliasDBCreateScript(const std::string& accountType) {
  if (accountType == "ldap") return ALIAS_DB_CREATE_SCRIPT_LDAP;
  if (accountType == "win") return ALIAS_DB_CREATE_SCRIPT_WIN;
  return ALIAS_DB_CREATE_SCRIPT_LOCAL;
}
