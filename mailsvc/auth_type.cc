/*
 * Maps account type text to a user kind; unknown text counts as local.
 */
#include "common/mailsvc/auth_type.h"

#include "common/platform/olib_user.h"

int ConvertAuthType(const std::string& accountType) {
  if (accountType == "win") return OLIB_USER_DOMAIN;
  if (accountType == "ldap") return OLIB_USER_LDAP;
  return OLIB_USER_LOCAL;
}
