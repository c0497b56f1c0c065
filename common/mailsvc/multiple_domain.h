// The per-domain usage settings of the mail-service library: switches and
// limits of each domain, kept in multi_domain_enable_table and
// multi_domain_rate_table of the main configuration database.
#pragma once

#include <map>
#include <memory>
#include <string>

class DBHandler;  // common/mailsvc/dbhandler.h

namespace MultipleDomain {

// Switches of a domain; the numbers follow the columns of
// multi_domain_enable_table after domain_id.
enum EN_KEYSET {
  EN_ATTACH = 1,   // en_attach: reject senders over the attachment limit
  EN_QUOTA = 2,    // en_quota: reject senders over the sending quota
  EN_FLOW = 3,     // en_flow: reject senders over the flow limit
  EN_FORWARD = 4,  // en_forward: automatic forwarding allowed
};

// Limits of a domain; the numbers follow the columns of
// multi_domain_rate_table after domain_id.
enum RT_KEYSET {
  RT_ATTACH = 1,     // rt_attach
  RT_QUOTA = 2,      // rt_quota
  RT_FLOW = 3,       // rt_flow
  RT_MAIL_SIZE = 4,  // rt_mail_size
};

// The usage settings of the domains in one configuration database.
class DomainSetting {
 public:
  // Binds to the database at `dbPath`; a failure shows in GetError().
  explicit DomainSetting(const std::string& dbPath);
  ~DomainSetting();
  DomainSetting(const DomainSetting&) = delete;
  DomainSetting& operator=(const DomainSetting&) = delete;

  // 0 when the object was set up, negative when binding to the database
  // failed (every other call then fails).
  int GetError() const;
  // Creates the rows of domain `domainId` with the tables' defaults when
  // they are missing. 0 on success, negative on failure.
  int CreateSettings(int domainId);
  // Stores the given switches of domain `domainId`; keys not in the map
  // keep their values. 0 on success, negative on failure.
  int UpdateEnableSettings(int domainId, const std::map<EN_KEYSET, bool>& switches);
  // Stores the given limits of domain `domainId`; keys not in the map keep
  // their values. 0 on success, negative on failure.
  int UpdateRateSettings(int domainId, const std::map<RT_KEYSET, int>& limits);
  // Publishes the usage settings of every domain again to the store the
  // mail service's limit checks read: Redis at the configuration key
  // "usage_redis_address" (a unix socket path, or host:port; default
  // 127.0.0.1:6379). Each domain's row of both tables becomes the hash
  // "brevant:domain_usage:<id>" (one field per column), the set
  // "brevant:domain_usage:ids" names the domains; hashes of domains no
  // longer in the database are removed, all in one MULTI/EXEC. A Redis that
  // does not answer within a few seconds is a failure. 0 on success,
  // negative on failure (logged).
  int SetAllRedisKey();

 private:
  std::string path_;
  std::unique_ptr<DBHandler> db_;
  int error_ = 0;
};

}  // namespace MultipleDomain
