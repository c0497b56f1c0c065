// orva_acl_fix: repairs the access-control entries the mail store needs on a
// user's mail directory (maildir) and on the mailbox folders inside it.
//
// The mail services reach a maildir as the service account "Brevant-Server";
// its entries that grant less than they need, or are inherited in another way
// than the layout needs, are rewritten in place by fixed rules. -d also makes
// sure the owner's full-control entry is on the maildir; -m removes the
// owner's entry from a mailbox folder, which inherits it from the maildir.
//
// Command line: orva_acl_fix [-d maildir] [-e maildir] [-m mailbox] [--console]
// Options run in command-line order, each path option at once; they may
// repeat. A path is accepted only when it leads to a directory without a
// symbolic link anywhere on the way (walked folder by folder from the mail
// root, or from "/" for a path elsewhere; ".." refused): the folders below
// the mail root are their users', who could otherwise point root at a folder
// of their choosing. Every step then reads and writes the ACL through that
// one opened folder. A rejected path becomes the empty path and the option's
// steps fail on it, logging.
// Output: the usage on standard error; with --console the final
// invalid-path message on standard output, otherwise in the mail log.
// Exit status: 0 when the last path option's path was accepted; 1 when it
// was rejected, when there was no path option, or on a usage error. Failures
// of the ACL work show only in the log.
#include <getopt.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/platform/olibc_err.h"
#include "common/platform/orva_acl.h"

namespace {

enum class Match { kPermissions, kPermissionsAndInheritance };

// Entries of the service account whose permissions equal those of one of
// `from` (and, by mode, whose inheritance equals too) get those of `to`.
struct RewriteRule {
  std::vector<const char*> from;
  const char* to;
  Match match;
};

const std::vector<RewriteRule> kMaildirRules = {
    {{"user:Brevant-Server:allow:r------------:f-i-", "user:Brevant-Server:allow:r---d--------:f-i-"},
     "user:Brevant-Server:allow:rwxpd--------:f-i-",
     Match::kPermissions},
    {{"user:Brevant-Server:allow:rwxpdDaARWcCo:f-in"},
     "user:Brevant-Server:allow:rwxpdDaARWcCo:fd--",
     Match::kPermissionsAndInheritance},
};
const std::vector<RewriteRule> kExtraMaildirRules = {
    {{"user:Brevant-Server:allow:rwxpd--------:f-i-"},
     "user:Brevant-Server:allow:rwxpd--------:fdi-",
     Match::kPermissionsAndInheritance},
    {{"user:Brevant-Server:allow:r-x----------:---n"},
     "user:Brevant-Server:allow:rwxp---------:---n",
     Match::kPermissionsAndInheritance},
};
const std::vector<RewriteRule> kMailboxRules = {
    {{"user:Brevant-Server:allow:rwx-d--------:fd--"},
     "user:Brevant-Server:allow:rwxpd--------:fd--",
     Match::kPermissions},
};

const char kUsage[] =
    "/var/packages/Brevant-Server/target/bin/orva_acl_fix \n"
    "-d [maildir path] \n"
    "-e [maildir path] \n"
    "-m [mailbox path] \n"
    "--console: print error to console, default print error to log \n"
    "example: orva_acl_fix -d /volume1/Brevant/@local/1024/1024/Maildir  \n"
    "example: orva_acl_fix -e /volume1/Brevant/@local/1024/1024/Maildir  \n"
    "         orva_acl_fix -m /volume1/Brevant/@local/1024/1024/Maildir/.Mailbox  \n";

struct ParsedRule {
  std::vector<ORVA_ACE> from;
  ORVA_ACE to;
  Match match;
};

bool SamePrincipalAndType(const ORVA_ACE& a, const ORVA_ACE& b) {
  return a.kind == b.kind && a.id == b.id && a.type == b.type;
}

bool Matches(const ParsedRule& rule, const ORVA_ACE& entry) {
  for (const ORVA_ACE& from : rule.from) {
    if (!SamePrincipalAndType(from, entry) || from.permissions != entry.permissions) continue;
    if (rule.match == Match::kPermissions || from.inheritance == entry.inheritance) return true;
  }
  return false;
}

// Parses an entry text, logging the text when it does not parse.
bool ConvertAce(const char* text, ORVA_ACE* entry) {
  if (ORVAACLAceFromStr(ORVA_ACL_TEXT, text, entry) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Fail to convert acl ace[%s]", text);
    return false;
  }
  return true;
}

// The folder a path option names: opened once, without following a link on
// the way, so every step reads and writes the ACL of that one folder whatever
// happens to its path meanwhile. A rejected path has no descriptor and the
// empty path, on which each step fails with its log line.
struct Folder {
  int fd = -1;
  std::string path;  // the resolved path, for log lines
};

// One option's rules on one folder: every entry gets the first rule that
// matches it, and the whole ACL is written back.
void RewriteAcl(const Folder& folder, const std::vector<RewriteRule>& rules) {
  std::vector<ParsedRule> parsed;
  for (const RewriteRule& rule : rules) {
    ParsedRule one{{}, {}, rule.match};
    for (const char* text : rule.from) {
      ORVA_ACE from;
      if (!ConvertAce(text, &from)) return;
      one.from.push_back(from);
    }
    if (!ConvertAce(rule.to, &one.to)) return;
    parsed.push_back(one);
  }
  ORVA_ACL* acl = nullptr;
  if (ORVAACLGet(folder.path.c_str(), folder.fd, ORVA_ACL_GET_EXPLICIT, &acl) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Fail to get acl to [%s]", folder.path.c_str());
    return;
  }
  for (size_t i = 0; i < acl->aces.count; ++i) {
    ORVA_ACE& entry = acl->aces.entries[i];
    for (const ParsedRule& rule : parsed) {
      if (!Matches(rule, entry)) continue;
      entry.permissions = rule.to.permissions;
      if (rule.match == Match::kPermissionsAndInheritance) entry.inheritance = rule.to.inheritance;
      break;
    }
  }
  if (ORVAACLSet(folder.path.c_str(), folder.fd, acl) < 0)
    MAILLOG(LOG_ERROR_LEVEL, " Failed to set acl of [%s], errro = [%X]", folder.path.c_str(), OLIBCErrGet());
  ORVAACLFree(acl);
}

// The owner's full-control entry text for the folder, or "" when the folder
// cannot be looked at or no user has its owning id.
std::string OwnerAceText(const Folder& folder) {
  struct stat st;
  if (folder.fd < 0 || fstat(folder.fd, &st) != 0) return "";
  struct passwd* owner = getpwuid(st.st_uid);
  if (!owner) return "";
  return std::string("user:") + owner->pw_name + ":allow:rwxpdDaARWcCo:fd--";
}

bool OwnerAceFound(const Folder& folder, const std::string& text) {
  ORVA_ACL* acl = nullptr;
  if (ORVAACLGet(folder.path.c_str(), folder.fd, ORVA_ACL_GET_EXPLICIT, &acl) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Fail to get acl to [%s]", folder.path.c_str());
    return false;
  }
  ORVA_ACE search;
  bool found = ConvertAce(text.c_str(), &search) && ORVAACLAceFind(&acl->aces, &search, 0) >= 0;
  ORVAACLFree(acl);
  return found;
}

void EnsureOwnerAce(const Folder& folder) {
  std::string text = OwnerAceText(folder);
  if (text.empty() || OwnerAceFound(folder, text)) return;
  ORVA_ACE entry;
  if (!ConvertAce(text.c_str(), &entry)) return;
  if (ORVAACLAddFd(folder.fd, &entry) < 0)
    MAILLOG(LOG_ERROR_LEVEL, "Fail to add acl to [%s][%s]", folder.path.c_str(), text.c_str());
}

void RemoveOwnerAce(const Folder& folder) {
  std::string text = OwnerAceText(folder);
  if (text.empty()) return;
  ORVA_ACL* acl = nullptr;
  if (ORVAACLGet(folder.path.c_str(), folder.fd, ORVA_ACL_GET_EXPLICIT, &acl) <= 0) {
    ORVAACLFree(acl);
    return;
  }
  ORVA_ACE search;
  if (ConvertAce(text.c_str(), &search)) {
    if (ORVAACLAceRemove(acl, &search, 0) < 0)
      MAILLOG(LOG_ERROR_LEVEL, "failed to remove ace of acl of '%s', errno=[%X]", folder.path.c_str(),
              OLIBCErrGet());
    if (ORVAACLSet(folder.path.c_str(), folder.fd, acl) < 0)
      MAILLOG(LOG_ERROR_LEVEL, "failed to set acl of '%s', errno=[%X]", folder.path.c_str(), OLIBCErrGet());
  }
  ORVAACLFree(acl);
}

// Opens the typed path when it is a folder reached without a symbolic link:
// a user owns the folders below the mail root and could otherwise point a
// path that root checked at another folder before root changes its ACL. A
// rejected path gives a Folder without descriptor.
Folder OpenFolder(const char* typed) {
  Folder folder;
  folder.fd = mailFolderOpen(typed, &folder.path);
  if (folder.fd < 0) folder.path.clear();
  return folder;
}

void CloseFolder(Folder* folder) {
  if (folder->fd >= 0) close(folder->fd);
  folder->fd = -1;
}

}  // namespace

int main(int argc, char** argv) {
  static const struct option kLongOptions[] = {{"console", no_argument, nullptr, 'c'},
                                               {nullptr, 0, nullptr, 0}};
  bool console = false;
  const char* last_typed = "";
  bool last_accepted = false;
  int option;
  opterr = 0;
  while ((option = getopt_long(argc, argv, "d:m:e:", kLongOptions, nullptr)) != -1) {
    if (option == 'c') {
      console = true;
      continue;
    }
    if (option != 'd' && option != 'e' && option != 'm') {
      fputs(kUsage, stderr);
      return 1;
    }
    last_typed = optarg;
    Folder folder = OpenFolder(optarg);
    last_accepted = folder.fd >= 0;
    if (option == 'd') {
      RewriteAcl(folder, kMaildirRules);
      EnsureOwnerAce(folder);
    } else if (option == 'e') {
      RewriteAcl(folder, kExtraMaildirRules);
    } else {
      RewriteAcl(folder, kMailboxRules);
      RemoveOwnerAce(folder);
    }
    CloseFolder(&folder);
  }
  if (last_accepted) return 0;
  if (console) {
    printf("invalid directory path [%s] \n", last_typed);
  } else {
    MAILLOG(LOG_ERROR_LEVEL, "invalid directory path [%s] \n", last_typed);
  }
  return 1;
}
