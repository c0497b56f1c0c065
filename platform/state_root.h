// Where the platform keeps its own state (notification log, scheduler
// entries, Windows-domain state): "/var/lib/orva" on the appliance.
#pragma once

#include <string>

namespace orva_platform {

// "<state root>/<name>".
std::string StatePath(const char* name);

// Creates the state root (mode 0755) when it is missing. 0, negative with
// the last error set.
int EnsureStateRoot();

}  // namespace orva_platform
