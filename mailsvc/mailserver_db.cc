/*
 * Holds the path of the mail-server database and the SQL that builds it. One script holds the full
 * schema. The other holds the multi-domain tables alone, written with "if not exists" so it can
 * also run on a file that already has them.
 */
#include "common/mailsvc/mailserver_db.h"

// Each table keeps one row per domain, through a unique index on domain_id. The defaults leave
// every feature off except forwarding, and set catch_all to -1.
#define MULTI_DOMAIN_TABLES                                                                                    \
  "create table if not exists multi_domain_enable_table(domain_id INTEGER, en_attach INTEGER DEFAULT 0, "     \
  "en_quota INTEGER DEFAULT 0, en_flow INTEGER DEFAULT 0, en_forward INTEGER DEFAULT 1, en_catch_all INTEGER " \
  "DEFAULT 0);"                                                                                                \
  "create unique index if not exists multi_domain_enable_index on multi_domain_enable_table(domain_id);"       \
  "create table if not exists multi_domain_rate_table(domain_id INTEGER, rt_attach INTEGER DEFAULT 10, "       \
  "rt_quota INTEGER DEFAULT 500, rt_flow INTEGER DEFAULT 2000, rt_mail_size INTEGER DEFAULT 10, catch_all "    \
  "INTEGER DEFAULT -1);"                                                                                       \
  "create unique index if not exists multi_domain_value_index on multi_domain_rate_table(domain_id);"

const char kMailserverDBPath[] = "/var/packages/Brevant-Server/etc/mailserver.db";

// These are plain "create" statements, so on a database that already has these tables the script
// fails at its first statement. The bcc entries default to domain 1.
const char kMailserverDBCreateScript[] =
    "create table bcc_table(name TEXT, type INTEGER, bcc_to TEXT, domain_id INTEGER NOT NULL DEFAULT 1);"
    "create unique index bcc_name_index on bcc_table(name, type, domain_id);"
    "create table access_table(name_type INTEGER, name TEXT, type INTEGER, access INTEGER);"
    "create unique index access_name_index on access_table(name_type, name, type);"
    "create table blackwhite_table(name_type INTEGER, name TEXT, type INTEGER, blackwhite INTEGER);"
    "create unique index blackwhite_name_index on blackwhite_table(name_type, name, type);"
    "create table sender_quota_table(sender TEXT, quota INTEGER);"
    "create unique index sender_quota_index on sender_quota_table(sender);" MULTI_DOMAIN_TABLES;

// The same statements that end the full script.
const char kMailserverDBMultiDomainScript[] = MULTI_DOMAIN_TABLES;
