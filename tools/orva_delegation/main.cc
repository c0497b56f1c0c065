// orva_delegation: brings the mailbox delegations the IMAP server reads in
// line with the stored ones and the directory of users.
//
// Command line: orva_delegation refresh
// Output: the usage on standard output.
// Exit status: 0 when the refresh succeeded or the cluster is not set up; 1
// when it failed; 255 on a usage error.
#include <stdio.h>
#include <string.h>

#include "common/mailsvc/cluster.h"
#include "common/mailsvc/delegation.h"

namespace {

int Refresh() {
  const int member = ORVA::BREVANT_SERVER::ORVAMailNodeCluster().clusterMembership();
  if (member <= 0) return member < 0 ? 1 : 0;
  return ORVA::BREVANT_SERVER::DelegationRefresh() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "refresh") == 0) return Refresh();
  puts("tools for delegation\n\trefresh");
  return -1;
}
