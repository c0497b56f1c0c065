// The users' daily quota usage kept in memcached by the mail service's
// limit checks.
#pragma once

#include <string>
#include <vector>

namespace ORVA {
namespace BREVANT_SERVER {

class UsageMemcached {
 public:
  // Moves the usage entries of `oldName` in each domain of `domains` to
  // `newName` (after a user was renamed): each count is added to the one
  // `newName` already has, or becomes it. An empty list changes nothing.
  // 0 on success, negative on failure (a count that is no number included).
  static int UpdateDomainUser(const std::vector<std::string>& domains,
                              const std::string& oldName, const std::string& newName);

  UsageMemcached() = delete;
};

}  // namespace BREVANT_SERVER
}  // namespace ORVA
