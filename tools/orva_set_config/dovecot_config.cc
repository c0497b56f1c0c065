// "dovecot": Dovecot's dovecot.conf and its conf.d files in the package's
// configuration folder.
//
//   dovecot.conf              protocols imap and lmtp, the listeners, logs,
//                             users from the system, the Maildir of each
//                             user, includes conf.d/*.conf
//   conf.d/10-mail.conf       mail_plugins of every protocol
//   conf.d/90-plugin.conf     mail_plugins of IMAP
//   conf.d/20-master-user.conf and master-users
//                             the master user of mail migrations, only while
//                             the store says migrations may use it
//
// The plugin lists come from the package's record of extra plugins
// (P/etc/extra_plugins, key mail_plugins), which orva_imap_plugin edits
// first; both conf.d files are written under its configuration lock, so an
// edit of orva_imap_plugin is never lost between the two.
//
// Plain-text passwords are refused on connections that are not secured;
// Dovecot counts connections from the machine itself as secured, so IMAP
// logins over the loopback work without TLS.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/mailsvc/store.h"
#include "common/platform/olibc_file.h"
#include "platform/file_replace.h"
#include "tools/orva_set_config/set_config.h"

namespace set_config {
namespace {

const char kExtraPlugins[] = "/var/packages/Brevant-Server/etc/extra_plugins";
const char kPluginLock[] = "/var/lock/brevant_server/orva_dovecot_conf_lock";
const char kMasterUsers[] = "/var/packages/Brevant-Server/target/etc/dovecot/master-users";
const char kMasterUserKey[] = "migration/master_user";
// The name migrations log in with as "<user>*orva_migration".
const char kMasterUserName[] = "orva_migration";
const char kLogFile[] = "/var/packages/Brevant-Server/target/var/log/dovecot.log";
const char kStateDir[] = "/var/packages/Brevant-Server/target/var/dovecot";
const char kMailRoot[] = "/var/packages/Brevant-Server/target/var/mail";

std::string DovecotConf() {
  const std::string mail_home = std::string(kMailRoot) + "/%{uid}";
  return std::string(
             "# Written by orva_set_config dovecot; replaced whole on every run.\n"
             "protocols = imap lmtp\n"
             "listen = *, ::\n"
             "base_dir = ") + kDovecotBaseDir + "\n"
         "state_dir = " + kStateDir + "\n"
         "log_path = " + kLogFile + "\n"
         "info_log_path = " + kLogFile + "\n"
         "ssl = no\n"
         "disable_plaintext_auth = yes\n"
         "auth_mechanisms = plain login\n"
         // System user names keep their case ("CORP\\bob").
         "auth_username_format = %u\n"
         "first_valid_uid = 1000\n"
         "mail_home = " + mail_home + "\n"
         "mail_location = maildir:" + mail_home + "/Maildir\n"
         "\n"
         "passdb {\n  driver = shadow\n}\n"
         "passdb {\n  driver = passwd\n}\n"
         "userdb {\n  driver = passwd\n}\n"
         "\n"
         "service imap-login {\n"
         "  inet_listener imap {\n    port = 143\n  }\n"
         "  inet_listener imaps {\n    port = 0\n  }\n"
         "}\n"
         // Postfix delivers over LMTP (to "<user>@localhost") and
         // authenticates its clients here.
         "service lmtp {\n"
         "  unix_listener lmtp {\n    mode = 0600\n    user = postfix\n    group = postfix\n  }\n"
         "}\n"
         "protocol lmtp {\n  auth_username_format = %n\n}\n"
         "service auth {\n"
         "  unix_listener auth-client {\n    mode = 0600\n    user = postfix\n    group = postfix\n  }\n"
         "}\n"
         "\n"
         "!include_try conf.d/*.conf\n";
}

// The plugin names of the record of extra plugins (letters, digits, "_"
// only; others left out), joined with blanks.
std::string ExtraPlugins() {
  char buffer[512] = "";
  if (OLIBCFileGetKeyValue(kExtraPlugins, "mail_plugins", buffer, sizeof(buffer), 0) < 0) return "";
  std::string plugins, name;
  for (const char* c = buffer;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!name.empty()) plugins += (plugins.empty() ? "" : " ") + name;
      name.clear();
      if (*c == '\0') break;
    } else if (isalnum(static_cast<unsigned char>(*c)) || *c == '_') {
      name += *c;
    } else {
      MAILLOG(LOG_NOTE_LEVEL, "plugin list of %s holds other characters than a name's, left out", kExtraPlugins);
      name.clear();
      while (c[1] != ' ' && c[1] != '\0') ++c;
    }
  }
  return plugins;
}

// The two plugin files, under the configuration lock of orva_imap_plugin.
int WritePluginFiles() {
  int lock = -1;
  if (OLIBCFileLockTimeByFile(kPluginLock, OLIBC_LOCK_EXCLUSIVE, 30, &lock) != 1) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to get lock [%s] error[%s], but still do the following", kPluginLock,
            strerror(errno));
  }
  const std::string plugins = ExtraPlugins();
  const std::string dir = std::string(kDovecotDir) + "/conf.d/";
  int rc = 0;
  if (WriteConfigFile(dir + "10-mail.conf", "mail_plugins= " + plugins + "\n") < 0 ||
      WriteConfigFile(dir + "90-plugin.conf", "protocol imap {\n  mail_plugins= " + plugins + "\n}\n") < 0) {
    rc = -1;
  }
  if (lock > 0) OLIBCFileUnlockByFile(lock);
  return rc;
}

// The master user's password line kept from an earlier run, "" when none.
std::string ExistingMasterLine() {
  FILE* file = fopen(kMasterUsers, "re");
  if (!file) return "";
  char line[256] = "";
  std::string kept;
  if (fgets(line, sizeof(line), file) && strncmp(line, kMasterUserName, strlen(kMasterUserName)) == 0 &&
      line[strlen(kMasterUserName)] == ':') {
    kept = line;
  }
  fclose(file);
  return kept;
}

// A new random password line "orva_migration:{PLAIN}<64 hex digits>".
std::string NewMasterLine() {
  unsigned char random[32];
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  ssize_t got = fd >= 0 ? read(fd, random, sizeof(random)) : -1;
  if (fd >= 0) close(fd);
  if (got != static_cast<ssize_t>(sizeof(random))) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read random bytes for the master user");
    return "";
  }
  std::string line = std::string(kMasterUserName) + ":{PLAIN}";
  char hex[3];
  for (unsigned char byte : random) {
    snprintf(hex, sizeof(hex), "%02x", byte);
    line += hex;
  }
  return line + "\n";
}

// The master user files while the store enables it, none otherwise.
// Its password file is root's and Dovecot's group's only (0640): Dovecot's
// auth process reads it.
int WriteMasterUser() {
  const std::string conf = std::string(kDovecotDir) + "/conf.d/20-master-user.conf";
  std::string state;
  if (mailsvc::BackendStore().Get(kMasterUserKey, &state) == mailsvc::kStoreError) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read the master user state");
    return -1;
  }
  if (state != "on") {
    if ((unlink(conf.c_str()) != 0 && errno != ENOENT) || (unlink(kMasterUsers) != 0 && errno != ENOENT)) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot remove the master user files, %s", strerror(errno));
      return -1;
    }
    return 0;
  }
  std::string line = ExistingMasterLine();
  if (line.empty()) line = NewMasterLine();
  uid_t dovecot_uid;
  gid_t dovecot_gid;
  if (line.empty() || mailUGidGet("dovecot", dovecot_uid, dovecot_gid) < 0) return -1;
  orva_platform::FileReplacement replacement;
  orva_platform::ReplaceOptions options;
  options.keep_existing_attributes = false;
  options.new_mode = 0640;
  if (replacement.Open(kMasterUsers, options) < 0 || fchown(replacement.fd(), 0, dovecot_gid) != 0 ||
      replacement.WriteAll(line.data(), line.size()) < 0 || replacement.Commit() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write %s", kMasterUsers);
    return -1;
  }
  return WriteConfigFile(conf, std::string("auth_master_user_separator = *\n"
                                           "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN ") +
                                   kMasterUsers + "\n  master = yes\n  pass = yes\n}\n");
}

}  // namespace

int ConfigureDovecot() {
  if (WriteConfigFile(kDovecotConf, DovecotConf()) < 0 || WritePluginFiles() < 0 || WriteMasterUser() < 0) return -1;
  MAILLOG(LOG_NOTE_LEVEL, "dovecot configuration written");
  ReloadDovecotIfRunning();
  return 0;
}

}  // namespace set_config
