// The main configuration database of the mail service, "mailserver.db": BCC
// rules, access lists, black and white lists, sender quotas and the
// per-domain sending limits. The components that read and write its tables
// (BCC, the per-domain settings) and the tools that create and upgrade it
// share its path and its creation script from here.
#pragma once

// "/var/packages/Brevant-Server/etc/mailserver.db"
extern const char kMailserverDBPath[];

// The creation script of a new database: every table and unique index, one
// text of statements each ending in ";".
extern const char kMailserverDBCreateScript[];

// The last four statements of the creation script alone: the two per-domain
// limit tables and their indexes, written with "if not exists" so that
// running them on an existing database changes nothing.
extern const char kMailserverDBMultiDomainScript[];
