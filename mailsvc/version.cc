#include "common/mailsvc/version.h"

#include "common/mailsvc/conf.h"

// The version this library was built for is the installed package's version
// (ORVA_PACKAGE_VERSION, from the build). It is recorded in the
// configuration key "brevant_server_version", where scripts and upgrades
// read it (orva_store_tool --getConfKeyVal brevant_server_version).
int BrevantServerVersion::SetBrevantServerVersion() {
  return mailConfSet("brevant_server_version", ORVA_PACKAGE_VERSION, true, 0) < 0 ? -1 : 0;
}
