// The per-domain usage settings as the limit checks read them from Redis
// (internal to the DomainSetting component).
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

namespace MultipleDomain {

// Domain id -> (column name, value text) of both limit tables, domain_id
// left out, in column order.
typedef std::map<int, std::vector<std::pair<std::string, std::string>>> DomainUsage;

// Reads every row of multi_domain_enable_table and multi_domain_rate_table.
// 0, negative (logged).
int ReadDomainUsage(sqlite3* db, DomainUsage* usage);

// Replaces the usage hashes in Redis with usage, in one MULTI/EXEC.
// 0, negative when Redis cannot be reached or refuses (logged).
int PublishDomainUsage(const DomainUsage& usage);

}  // namespace MultipleDomain
