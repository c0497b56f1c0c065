// orva_login_map: writes the sender login map that Postfix reads as
// smtpd_sender_login_maps, pairing every mail address with the user who may
// send with it, and compiles it with postmap. The map is made only while
// sender restriction ("restrict_sender") is on.
//
//   orva_login_map        (no arguments)
//
// Map lines are "<address> <user>": for every address of every user (users
// in name order, addresses in the user's order) the address as listed and,
// when its punycode-or-UTF-8 form is not just the address in lower case, that
// form too. An address or user name that cannot be a table field (blanks,
// line breaks) is left out and logged, so no entry can add lines of its own.
//
// The map is written to a temporary file beside it and moved into place
// whole: a run that fails before the move leaves the previous map in use.
//
// Exit status: 0 when the map was written and moved into place (also when
// postmap then fails, which is logged); 255 otherwise, also when sender
// restriction is off.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/auth_type.h"
#include "common/mailsvc/fileutil.h"
#include "common/mailsvc/mail_address.h"
#include "common/mailsvc/mdomain.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/strutil.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/olibc_str.h"

namespace {

const char kLoginMap[] = "/var/packages/Brevant-Server/target/etc/login_map";
const char kLoginMapTemplate[] = "/var/packages/Brevant-Server/target/etc/login_mapXXXXXX";
const char kPostmap[] = "/var/packages/Brevant-Server/target/sbin/postmap";
constexpr int kWindowsDomainType = 2;

// Writes the lines of one address of user. False when writing failed.
bool WriteAddress(FILE* map, const std::string& address, const std::string& user) {
  if (!IsTableToken(address)) {
    MAILLOG(LOG_NOTE_LEVEL, "address [%s] of user [%s] left out of the login map", address.c_str(), user.c_str());
    return true;
  }
  if (fprintf(map, "%s %s\n", address.c_str(), user.c_str()) < 0) return false;
  std::string converted;
  if (ORVA::BREVANT_SERVER::ConvertToPunycodeOrUTF8(address, converted) == 0 && converted != AsciiLower(address)) {
    if (fprintf(map, "%s %s\n", converted.c_str(), user.c_str()) < 0) return false;
  }
  return true;
}

// Writes the whole map into the open file, one user at a time as the domain
// store hands them over. 0, -1 (logged).
int WriteLoginMap(FILE* map) {
  MDOMAIN::API::DomainUser users;
  int write_error = 0;  // the first failed write's errno; nothing more is written after it
  if (!users.ForEachUser2Emails(true, [map, &write_error](const std::string& user,
                                                         const std::vector<std::string>& addresses) {
        if (write_error != 0) return;
        if (!IsTableToken(user)) {
          MAILLOG(LOG_NOTE_LEVEL, "user [%s] left out of the login map", user.c_str());
          return;
        }
        for (const std::string& address : addresses) {
          if (!WriteAddress(map, address, user)) {
            write_error = errno;
            return;
          }
        }
      })) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to GetAllUser2EmailsMap");
    return -1;
  }
  if (write_error != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "write login map fail, %s", strerror(write_error));
    return -1;
  }
  return 0;
}

// Writes the map into the temporary file at path. 0, -1 (logged).
int GenerateLoginMap(const char* path) {
  FILE* map = fopen(path, "w");
  if (!map) {
    MAILLOG(LOG_ERROR_LEVEL, "create login map fail");
    MAILLOG(LOG_ERROR_LEVEL, "generate login map fail");
    return -1;
  }
  int rc = WriteLoginMap(map);
  if (fclose(map) != 0 && rc == 0) {
    MAILLOG(LOG_ERROR_LEVEL, "write login map fail, %s", strerror(errno));
    rc = -1;
  }
  if (rc != 0) MAILLOG(LOG_ERROR_LEVEL, "generate login map fail");
  return rc;
}

// Everything after the string list: 0 when the map is in place, -1 otherwise.
int MakeLoginMap(POLIBC_SZLIST users) {
  Postfix settings;
  if (settings.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "postfix setting load fail");
    return -1;
  }
  if (!boost::any_cast<Value<bool>>(settings.Get("restrict_sender")).value) return -1;

  char temporary[sizeof(kLoginMapTemplate)];
  memcpy(temporary, kLoginMapTemplate, sizeof(temporary));
  int fd = mkstemp(temporary);
  if (fd < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "create login map fail");
    MAILLOG(LOG_ERROR_LEVEL, "generate login map fail");
    return -1;
  }
  close(fd);

  const int type = ConvertAuthType(boost::any_cast<Value<std::string>>(settings.Get("account_type")).value);
  const std::string short_name = boost::any_cast<Value<std::string>>(settings.Get("win_domain_short_name")).value;
  if (OLIBUserEnum(users, type, type == kWindowsDomainType ? short_name.c_str() : nullptr) < 0 ||
      GenerateLoginMap(temporary) < 0) {
    unlink(temporary);
    return -1;
  }
  if (renameTmpFileAndChmod(temporary, kLoginMap) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "rename fail, %s", strerror(errno));
    unlink(temporary);
    return -1;
  }
  // A map that postmap could not compile is still the right text: the next
  // run compiles it again.
  if (OLIBCExec(kPostmap, kLoginMap, nullptr, nullptr, nullptr) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to exec postmap");
  }
  return 0;
}

}  // namespace

int main() {
  POLIBC_SZLIST users = OLIBCSzListAlloc(512);
  if (!users) {
    MAILLOG(LOG_ERROR_LEVEL, "out of memory");
    return -1;
  }
  int rc = MakeLoginMap(users);
  OLIBCSzListFree(users);
  return rc;
}
