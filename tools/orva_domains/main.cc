// orva_domains: the command-line tool for multiple mail domains. One command
// per run:
//
//   orva_domains refresh                       refresh the domain store
//   orva_domains init_env                      make the domain store when missing and
//                                              compile the per-domain alias maps (postalias)
//   orva_domains upgrade_related_db            upgrade the configuration databases
//   orva_domains get_all_mail_addrs            print "<user>:<address>,..." per user
//   orva_domains refresh_domain_usage_settings publish the per-domain usage settings (Redis)
//   orva_domains get_mail_addrs <uid>          print the user's addresses, one a line
//   orva_domains get_all_mail_addrs <name>     the same by full name, additional domains included
//   orva_domains remove_users_without_role     drop users without a role in any domain
//   orva_domains list_users_without_role       list them by domain
//
// Anything else prints the usage text and ends with 255. Exit statuses per
// command are in docs/man/orva_domains.8.scd.
#include <stdio.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/lexical_cast.hpp>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/cluster.h"
#include "common/mailsvc/mailserver_db.h"
#include "common/mailsvc/mdomain.h"
#include "common/mailsvc/multiple_domain.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_proc.h"
#include "tools/orva_domains/upgrade.h"

namespace {

const char kUsage[] =
    "tools for multiple domains\n\trefresh\n\tinit_env\n\tupgrade_related_db\n\tget_all_mail_addrs\n\t"
    "refresh_domain_usage_settings\n\tget_mail_addrs [uid]\n\tget_all_mail_addrs [userFullName]\n\t"
    "remove_users_without_role\n\tlist_users_without_role";
const char kMapDir[] = "/var/packages/Brevant-Server/target/etc/multidomain/";
const char kPostalias[] = "/var/packages/Brevant-Server/target/sbin/postalias";

// 1 in a set-up cluster; 0 outside one (noted), negative when the store
// cannot be read (logged): the command then fails instead of doing nothing.
int ClusterInited() {
  const int member = ORVA::BREVANT_SERVER::ORVAMailNodeCluster().clusterMembership();
  if (member == 0) MAILLOG(LOG_NOTE_LEVEL, "Cluster not init, so return");
  return member;
}

int Refresh() {
  if (const int member = ClusterInited(); member <= 0) return member < 0 ? 1 : 0;
  MDOMAIN::API::Updater updater;
  return updater.Refresh() ? 0 : 1;
}

// Creates the map file when missing, then compiles it.
int TouchAndPostalias(const std::string& path) {
  if (!OLIBCFileExist(path.c_str()) && OLIBCFileTouch(path.c_str()) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Touch file fail: %s", path.c_str());
    return -1;
  }
  const int status = OLIBCExec(kPostalias, path.c_str(), NULL, NULL, NULL);
  if (status != 0) MAILLOG(LOG_ERROR_LEVEL, "postalias failed on %s: %d", path.c_str(), status);
  return status;
}

int InitEnv() {
  if (const int member = ClusterInited(); member <= 0) return member < 0 ? 1 : 0;
  MDOMAIN::API::Updater updater;
  const bool store_ready = updater.InitDBIfNotExists();
  std::vector<MDOMAIN::RECORD::Domain> domains;
  bool listed = MDOMAIN::API::Domain::List(MDOMAIN::DB::DomainDBFilter(), domains);
  if (!listed) MAILLOG(LOG_ERROR_LEVEL, "List domain info fail");
  for (const MDOMAIN::RECORD::Domain& domain : domains) {
    const std::string index = std::to_string(domain.GetDomainIdx());
    for (const std::string& map : {std::string(kMapDir) + "local_alias_maps_" + index,
                                   std::string(kMapDir) + "local_catchall_maps_" + index,
                                   std::string(kMapDir) + "system_alias_maps"}) {
      // A map postalias could not compile is a failure too, not only one
      // it could not be started on.
      if (TouchAndPostalias(map) != 0) listed = false;
    }
  }
  return store_ready && listed ? 0 : 1;
}

int UpgradeRelatedDB() {
  if (UpdateBcc() == -1) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to UpdateBcc");
    return 255;
  }
  if (UpdateAliasDB() == -1) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to UpdateAliasDB");
    return 255;
  }
  UpdateMailserverDB();
  return 0;
}

int GetAllMailAddrs() {
  std::map<std::string, std::vector<std::string>> user2emails;
  if (!MDOMAIN::API::DomainUser().GetAllUser2EmailsMap(false, user2emails)) return 1;
  for (const auto& user : user2emails) {
    printf("%s:%s\n", user.first.c_str(), boost::algorithm::join(user.second, ",").c_str());
  }
  return 0;
}

void PrintLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) printf("%s\n", line.c_str());
}

int GetAllMailAddrsOf(const std::string& fullName) {
  std::vector<std::string> addresses;
  if (!MDOMAIN::API::DomainUser().GetMailAddrIncludingAdditionalDomain(fullName, addresses)) return 1;
  PrintLines(addresses);
  return 0;
}

int GetMailAddrs(const std::string& uidText) {
  uint32_t uid;
  try {
    uid = boost::lexical_cast<uint32_t>(uidText);
  } catch (const boost::bad_lexical_cast&) {
    printf("bad_lexical_cast\n");
    return 1;
  }
  std::vector<std::string> addresses;
  if (!MDOMAIN::API::DomainUser().GetMailAddresses(static_cast<uid_t>(uid), addresses)) return 1;
  PrintLines(addresses);
  return 0;
}

int RefreshDomainUsageSettings() {
  MultipleDomain::DomainSetting setting(kMailserverDBPath);
  return setting.SetAllRedisKey() < 0 ? 1 : 0;
}

int RemoveUsersWithoutRole() {
  MDOMAIN::API::DomainUser users;
  return users.RemoveUsersWithoutRole() ? 0 : 255;
}

int ListUsersWithoutRole() {
  std::map<int, std::vector<uid_t>> domain_to_uids;
  if (!MDOMAIN::API::DomainUser().GetUsersWithoutRole(domain_to_uids)) {
    printf("Failed to GetUsersWithoutRole\n");
    return 255;
  }
  if (domain_to_uids.empty()) {
    printf("There is no users without role.\n");
    return 0;
  }
  for (const auto& domain : domain_to_uids) {
    std::vector<std::string> uids;
    for (uid_t uid : domain.second) uids.push_back(std::to_string(uid));
    printf("=====\ndomain_id: [%d]\nuids: [%s]\n=====\n\n", domain.first, boost::algorithm::join(uids, ",").c_str());
  }
  return 0;
}

int Usage() {
  puts(kUsage);
  return 255;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string command = argv[1];
    if (command == "refresh") return Refresh();
    if (command == "init_env") return InitEnv();
    if (command == "get_all_mail_addrs") return GetAllMailAddrs();
    if (command == "upgrade_related_db") return UpgradeRelatedDB();
    if (command == "refresh_domain_usage_settings") return RefreshDomainUsageSettings();
    if (command == "remove_users_without_role") return RemoveUsersWithoutRole();
    if (command == "list_users_without_role") return ListUsersWithoutRole();
  } else if (argc == 3) {
    const std::string command = argv[1];
    if (command == "get_mail_addrs") return GetMailAddrs(argv[2]);
    if (command == "get_all_mail_addrs") return GetAllMailAddrsOf(argv[2]);
  }
  return Usage();
}
