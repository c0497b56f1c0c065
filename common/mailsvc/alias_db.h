// The alias database of the mail service, "alias.db": the aliases and their
// members, per domain, in alias_info_table. The alias component, the domain
// tool (creation and upgrade) and the schema updater share its path and
// scripts from here. The texts are the stored schema: the schema updater
// compares them with sqlite_master, so they must not change by a character.
#pragma once

#include <string>

// "/var/packages/Brevant-Server/etc/alias.db"
extern const char kAliasDBPath[];
// "/var/packages/Brevant-Server/target/etc/alias_bkp/": every entry of this
// folder is an alias database kept as a backup.
extern const char kAliasBackupDir[];

// The table and its indexes, without transaction and seed row.
extern const char kAliasDBSchemaScript[];

// The creation scripts of a new alias database: one transaction with the
// schema and the seed row of the alias root, whose member is the
// administrator of the account type: 'admin' (local accounts),
// 'admin@%q' (LDAP), '%q\Administrator' (Windows domain). The "%q" stays in
// the text; SwitchRootAlias (alias.h) puts the real administrator in.
extern const char kAliasDBCreateScriptLocal[];
extern const char kAliasDBCreateScriptLdap[];
extern const char kAliasDBCreateScriptWin[];

// The creation script for the setting account_type: "ldap", "win", or
// anything else for local accounts.
const char* AliasDBCreateScript(const std::string& accountType);
