// Full user names as the directory and the mail service know them.
#pragma once

#include <string>

class Postfix;  // common/mailsvc/settings.h

// The full name of the user `name` under the account type of `settings`,
// which must be loaded (for example user@domain for LDAP accounts,
// DOMAIN\user for Windows-domain accounts). The tools pass the flag as
// false. Gives `name` unchanged when it cannot be completed.
std::string getFullUsername(Postfix& settings, const std::string& name, bool flag);
