// The upgrade of the configuration databases to the multiple-domain layout
// (the command upgrade_related_db): BCC rules per domain in the main
// database, aliases per domain in the live and backup alias databases, the
// per-domain limit tables seeded from the global limits.
#pragma once

#include <boost/function.hpp>
#include <list>
#include <map>
#include <string>

// Phase 1: the domain column of bcc_table and the always-BCC address moved
// into the primary domain's rules, in one transaction. 0 done or nothing to
// do, -1 failure.
int UpdateBcc();
// Phase 2: the domain column of alias_info_table in every backup and the
// live alias database. 0 (also when single databases failed), -1 when it
// could not start.
int UpdateAliasDB();
// Phase 3: the per-domain limit tables and the primary domain's limits.
// Failures of single databases are logged.
void UpdateMailserverDB();

// Upgrades the database at path when table exists there and lacks every
// (table, column) of columns; then runs afterStep(path). A missing file only
// runs afterStep. 1 upgraded (or missing), 0 nothing to do, -1 failure.
int UpgradeDB(const std::string& path, const std::string& table, const std::string& createScript,
              const std::string& upgradeScript, const std::map<std::string, std::string>& columns,
              const boost::function<int(const std::string&)>& afterStep);

// Appends the path of every entry of the alias backup folder. 0 (also when
// the folder is missing), -1 failure (logged).
int GetBackupDBList(std::list<std::string>& paths);

// Seeds domain 1's switches and limits in the database at path from the
// global settings. 0, -1 failure (logged).
int CopyPrimaryDomainLimits(const std::string& path);
