// orva_user_policy: refreshes and upgrades the users' personal policies and
// answers full-name and setting queries. orva_maild runs it with "refresh"
// after the directory of users changed.
//
// Command line:
//   orva_user_policy refresh                  when the cluster is set up, PolicyRefresh
//   orva_user_policy upgrade                  PolicyUpgradeFTSDailyQuota
//   orva_user_policy getFullNameList          GetFullNameList of the first word of standard input
//   orva_user_policy userSettingInfo USER SETTING
// Output: the library calls print their answers; the usage on standard
// output.
// Exit status: 0 on success (refresh also when the cluster is not set up,
// getFullNameList also for an empty word); 1 on failure; 255 on a usage
// error.
#include <stdio.h>
#include <string.h>

#include <iostream>
#include <string>

#include "common/mailsvc/cluster.h"
#include "common/mailsvc/policy.h"

namespace {

void PrintUsage() { puts("tools for personal policy\n\trefresh\n\tupgrade\n\tgetFullNameList\n\tuserSettingInfo"); }

int Refresh() {
  const int member = ORVA::BREVANT_SERVER::ORVAMailNodeCluster().clusterMembership();
  if (member <= 0) return member < 0 ? 1 : 0;
  return ORVA::BREVANT_SERVER::PolicyRefresh() ? 0 : 1;
}

int Upgrade() { return ORVA::BREVANT_SERVER::PolicyUpgradeFTSDailyQuota() ? 0 : 1; }

int FullNameList() {
  std::string word;
  std::cin >> word;
  if (word.empty()) return 0;
  return ORVA::BREVANT_SERVER::GetFullNameList(word) ? 0 : 1;
}

int UserSettingInfo(const char* user, const char* setting) {
  return ORVA::BREVANT_SERVER::PrintUserSettingInfo(user, setting) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "refresh") == 0) return Refresh();
  if (argc == 2 && strcmp(argv[1], "upgrade") == 0) return Upgrade();
  if (argc == 2 && strcmp(argv[1], "getFullNameList") == 0) return FullNameList();
  if (argc == 4 && strcmp(argv[1], "userSettingInfo") == 0) return UserSettingInfo(argv[2], argv[3]);
  PrintUsage();
  return -1;
}
