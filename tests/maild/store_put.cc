// Test helper run inside the sandbox: puts records into the mail-service
// store, as an administrator's tools would ("conf/account_type" "ldap",
// "cluster/inited" "yes", ...).
// Usage: maild_store_put KEY VALUE [KEY VALUE ...]; exit 0, or 1 on failure.
#include <cstdio>

#include "common/mailsvc/store.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    fprintf(stderr, "usage: %s KEY VALUE [KEY VALUE ...]\n", argv[0]);
    return 1;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (mailsvc::BackendStore().Put(argv[i], argv[i + 1]) != 0) return 1;
  }
  return 0;
}
