// orva_usage_cache: after a user was renamed, moves the user's daily quota
// usage entries in memcached from the old name to the new one, in every
// domain the user has an address in.
//
// Command line: orva_usage_cache update_user OLD_NAME NEW_NAME
// Output: the usage on standard output.
// Exit status: 0 on success; 1 when the user's addresses cannot be read or
// the cache cannot be updated; 255 on a usage error.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/mailsvc/mdomain.h"
#include "common/mailsvc/usage_memcached.h"

namespace {

void PrintUsage() { puts("tools for operating daily quota usage in memcached\n\tupdate_user domain old_username new_username"); }

// The domain of each address that has one, in address order.
std::vector<std::string> DomainsOf(const std::vector<std::string>& addresses) {
  std::vector<std::string> domains;
  for (const std::string& address : addresses) {
    size_t at = address.find('@');
    if (at != std::string::npos) domains.push_back(address.substr(at + 1));
  }
  return domains;
}

int UpdateUser(const std::string& old_name, const std::string& new_name) {
  MDOMAIN::API::DomainUser domain_user;
  std::vector<std::string> addresses;
  if (!domain_user.GetMailAddresses(new_name, addresses)) return 1;
  if (ORVA::BREVANT_SERVER::UsageMemcached::UpdateDomainUser(DomainsOf(addresses), old_name, new_name) < 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || strcmp(argv[1], "update_user") != 0) {
    PrintUsage();
    return -1;
  }
  return UpdateUser(argv[2], argv[3]);
}
