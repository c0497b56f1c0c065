// Directory types of the mail accounts, as the platform's user enumeration
// numbers them.
#pragma once

#include <string>

// The enumeration type of the setting account_type: "local" gives 1 (local
// users), "win" 2 (Windows-domain users), "ldap" 8 (LDAP users); any other
// text gives 1.
int ConvertAuthType(const std::string& accountType);
