#include "common/mailsvc/full_username.h"

#include <boost/any.hpp>
#include <vector>

#include "common/mailsvc/settings.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_str.h"

namespace {

std::string Setting(Postfix& settings, const char* key) {
  try {
    return boost::any_cast<Value<std::string>>(settings.Get(key)).value;
  } catch (const boost::bad_any_cast&) {
    return "";
  }
}

// The one directory user named "<name>@<domain>", or "" when there is none or
// more than one.
std::string UniqueLdapUser(const std::string& name) {
  POLIBC_SZLIST users = OLIBCSzListAlloc(1024);
  if (!users) return "";
  std::string found;
  int matches = 0;
  if (OLIBUserEnum(users, OLIB_USER_LDAP, nullptr) >= 0) {
    for (int i = 0; i < OLIBCSzListCount(users); ++i) {
      const std::string user = OLIBCSzListGet(users, i);
      if (user.size() > name.size() + 1 && user.compare(0, name.size() + 1, name + "@") == 0) {
        found = user;
        ++matches;
      }
    }
  }
  OLIBCSzListFree(users);
  return matches == 1 ? found : "";
}

}  // namespace

// Local accounts are named as they are; Windows-domain accounts take the
// configured short domain name ("DOMAIN\user"); an LDAP account is the one
// directory user "user@domain" of that name. A name already in full form is
// kept. flag: the completed name must also be a known user.
std::string getFullUsername(Postfix& settings, const std::string& name, bool flag) {
  const std::string type = Setting(settings, "account_type");
  std::string full;
  if (type == "win" && name.find('\\') == std::string::npos) {
    const std::string domain = Setting(settings, "win_domain_short_name");
    if (!domain.empty()) full = domain + "\\" + name;
  } else if (type == "ldap" && name.find('@') == std::string::npos) {
    full = UniqueLdapUser(name);
  }
  if (full.empty()) return name;
  uid_t uid;
  gid_t gid;
  if (flag && ORVAUserGetUGID(full.c_str(), &uid, &gid) < 0) return name;
  return full;
}
