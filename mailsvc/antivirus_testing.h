// Test-only hook of the anti-virus component: moves its fixed paths (the
// engine, its pid file, the signature folders) under a test's folder. Never
// used by products.
#pragma once

#include <string>

namespace mailsvc {
namespace testing {

// Every anti-virus path becomes root + the appliance's path; "" restores.
void SetAntiVirusRoot(const std::string& root);

}  // namespace testing
}  // namespace mailsvc
