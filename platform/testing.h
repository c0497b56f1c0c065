// Test-only hooks of the platform layer. Product code never includes this.
#pragma once

#include <string>

namespace orva_platform {

// Moves the platform's state root (normally "/var/lib/orva") to `root`, so
// that tests never write the appliance's fixed paths.
void SetStateRootForTesting(const std::string& root);

}  // namespace orva_platform
