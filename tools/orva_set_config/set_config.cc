// The helpers the commands of orva_set_config share (set_config.h).
#include "tools/orva_set_config/set_config.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/mail_address.h"
#include "common/mailsvc/settings.h"
#include "common/platform/olibc_proc.h"
#include "platform/file_replace.h"
#include "platform/process.h"

namespace set_config {
namespace {

// Postfix's own control program rather than a package wrapper; ReloadPostfixIfRunning points it at
// the package's configuration with -c kPostfixDir.
const char kPostfix[] = "/usr/sbin/postfix";
const char kDoveadm[] = "/var/packages/Brevant-Server/target/bin/doveadm";
const char kDovecotPidFile[] = "/run/dovecot/master.pid";
// Postfix's master keeps its pid in the queue folder.
const char kPostfixPidFile[] = "/var/spool/postfix/pid/master.pid";

// Creates the folder of path when it is missing. 0, negative (logged).
int MakeParentFolder(const std::string& path) {
  // Everything before the last '/': for ".../etc/postfix/main.cf" the folder is ".../etc/postfix",
  // and for "/x" it is empty, which counts as present. Only this one level is made, so its parent
  // must already exist.
  const std::string folder = path.substr(0, path.rfind('/'));
  // EEXIST counts as success, so rewriting a file in an existing folder is not an error; errno is
  // read only after mkdir has failed.
  if (folder.empty() || mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) return 0;
  MAILLOG(LOG_ERROR_LEVEL, "cannot make folder %s, %s", folder.c_str(), strerror(errno));
  return -1;
}

// Dot-atom text: letters, digits, the listed symbols and any byte of 0x80 or above. '.' passes
// here, and DeliveryAddress checks where it stands. The cast keeps isalnum defined for negative
// chars.
bool IsAtomText(char c) {
  return isalnum(static_cast<unsigned char>(c)) || strchr("!#$%&'*+-/=?^_`{|}~.", c) != nullptr ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

int WriteConfigFile(const std::string& path, const std::string& content, mode_t mode, bool keep_attributes) {
  if (MakeParentFolder(path) < 0) return -1;
  orva_platform::ReplaceOptions options;
  options.new_mode = mode;
  options.keep_existing_attributes = keep_attributes;
  options.sync_folder = true;
  if (orva_platform::ReplaceFileContents(path.c_str(), content, options) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write %s", path.c_str());
    return -1;
  }
  return 0;
}

// argv[0] is the path itself and the list ends with nullptr; the pointers come from args, which
// lives until WaitProcess has returned.
int RunProgram(const char* path, const std::vector<std::string>& args) {
  std::vector<const char*> argv = {path};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  pid_t pid = orva_platform::StartProcess(path, argv.data(), -1, -1);
  if (pid < 0) return -1;
  return orva_platform::WaitProcess(pid);
}

// CompileMap(kVirtualAliasMap) runs kPostmap on that file. Any nonzero status gives -1, including
// the negative one for a program that did not start.
int CompileMap(const std::string& path, bool aliases) {
  const char* compiler = aliases ? kPostalias : kPostmap;
  int status = RunProgram(compiler, {path});
  if (status != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "%s %s failed (%d)", compiler, path.c_str(), status);
    return -1;
  }
  return 0;
}

// A result of 0 or below counts as stopped, so only a positive one leads to the reload.
int ReloadPostfixIfRunning() {
  if (OLIBCProcAliveByPidFile(kPostfixPidFile) <= 0) return 0;
  if (RunProgram(kPostfix, {"-c", kPostfixDir, "reload"}) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "postfix reload failed");
  } else {
    MAILLOG(LOG_NOTE_LEVEL, "postfix reloaded");
  }
  return 0;
}

int ReloadDovecotIfRunning() {
  if (OLIBCProcAliveByPidFile(kDovecotPidFile) <= 0) return 0;
  if (RunProgram(kDoveadm, {"reload"}) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "dovecot reload failed");
  } else {
    MAILLOG(LOG_NOTE_LEVEL, "dovecot reloaded");
  }
  return 0;
}

std::string DeliveryAddress(const std::string& user) {
  // A dot-atom needs a non-empty name with no leading, trailing or doubled '.'. The loop then
  // requires every byte to be atom text, so "bob.smith" gives "bob.smith@localhost".
  bool dot_atom = !user.empty() && user.front() != '.' && user.back() != '.' && user.find("..") == std::string::npos;
  for (char c : user) dot_atom = dot_atom && IsAtomText(c);
  if (dot_atom) return user + "@" + kDeliveryDomain;
  // Otherwise the whole name is quoted, with '"' and '\' escaped by a backslash. CORP\bob becomes
  // "CORP\\bob"@localhost, and an empty name becomes ""@localhost.
  std::string quoted = "\"";
  for (char c : user) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"@" + kDeliveryDomain;
}

bool IsDomainName(const std::string& name) {
  // Only the first byte is checked for '.' or '-'. "mail.example.com" passes, while "-mail.com"
  // and "a_b.com" fail.
  if (name.empty() || name.front() == '.' || name.front() == '-') return false;
  for (char c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && static_cast<unsigned char>(c) < 0x80) {
      return false;
    }
  }
  return true;
}

int MailDomains(std::vector<std::string>* domains, size_t* primary_forms) {
  Postfix settings;
  if (settings.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "postfix setting load fail");
    return -1;
  }
  std::vector<std::string> names = {boost::any_cast<Value<std::string>>(settings.Get("smtp_main_domain")).value};
  for (const auto& domain : settings.GetMultiDomainMap()) names.push_back(domain.second);
  std::set<std::string> seen;
  if (primary_forms) *primary_forms = 0;
  for (const std::string& name : names) {
    // A name goes into seen before it is checked, so a rejected name that repeats is logged only
    // once.
    if (name.empty() || !seen.insert(name).second) continue;
    if (!IsDomainName(name)) {
      MAILLOG(LOG_ERROR_LEVEL, "domain [%s] is not a domain name, left out", name.c_str());
      continue;
    }
    domains->push_back(name);
    // Clients may give an internationalised domain in its ASCII form too.
    std::string converted;
    // The domain is wrapped in a postmaster address for the conversion and cut out again after the
    // '@'. Its other form is added only when it differs from the name, is a domain name and is
    // new. A failed conversion adds nothing.
    if (ORVA::BREVANT_SERVER::ConvertToPunycodeOrUTF8("postmaster@" + name, converted) == 0) {
      const std::string ascii = converted.substr(converted.find('@') + 1);
      if (ascii != name && IsDomainName(ascii) && seen.insert(ascii).second) domains->push_back(ascii);
    }
    // This runs only at the end of the primary's pass, setting 2 when a differing second form was
    // added and 1 otherwise. An empty or rejected primary skips this line, and the count stays 0.
    if (primary_forms && &name == &names.front()) *primary_forms = domains->size();
  }
  return 0;
}

}  // namespace set_config
