// Mailbox delegations: store records "delegation/<owner uid>/<uid>"
// (policy_layout.h). The IMAP server reads them as the access list of the
// owner's mailbox, the file "dovecot-acl" in the owner's Maildir (Dovecot's
// acl plugin, vfile back end), one "user=<name> <rights>" line per delegate.
// A file this component wrote starts with kMarker; one without it belongs
// to someone else and is never replaced or removed.
#include "common/mailsvc/delegation.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/mailsvc/store.h"
#include "mailsvc/mdomain/mdomain_layout.h"
#include "mailsvc/policy/policy_layout.h"
#include "platform/file_replace.h"

namespace {

const char kAclFileName[] = "dovecot-acl";
const char kMarker[] = "# mailbox delegations of the mail service\n";
// Everything but administering the mailbox: lookup, read, write flags, seen,
// write deleted, insert, post, expunge, create, delete.
const char kDelegateRights[] = "lrwstipekx";

// True when the file name in the folder is missing or was written here.
bool OursOrMissing(int folder, const char* name) {
  int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char head[sizeof(kMarker) - 1];
  ssize_t got = read(fd, head, sizeof(head));
  close(fd);
  return got == static_cast<ssize_t>(sizeof(head)) && memcmp(head, kMarker, sizeof(head)) == 0;
}

// Writes (delegates not empty) or removes the owner's access list in the
// open Maildir folder (shown as maildir in log lines). False on a failure
// (logged).
bool WriteAccessListAt(int folder, const std::string& maildir, const std::set<std::string>& delegates) {
  std::string path = maildir + "/" + kAclFileName;
  if (!OursOrMissing(folder, kAclFileName)) {
    MAILLOG(LOG_ERROR_LEVEL, "[%s] was not written by the mail service, left alone", path.c_str());
    return false;
  }
  if (delegates.empty()) {
    if (unlinkat(folder, kAclFileName, 0) != 0 && errno != ENOENT) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot remove [%s]: %s", path.c_str(), strerror(errno));
      return false;
    }
    return true;
  }
  std::string text = kMarker;
  for (const std::string& delegate : delegates) text += "user=" + delegate + " " + kDelegateRights + "\n";
  orva_platform::ReplaceOptions options;
  options.keep_existing_attributes = false;
  options.new_mode = 0644;
  if (orva_platform::ReplaceFileContentsAt(folder, kAclFileName, text, options) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write [%s]", path.c_str());
    return false;
  }
  return true;
}

// The owner's Maildir belongs to the owner, who may swap it (or anything on
// the way) for a link at any moment: it is opened once without following a
// link, and the list is written, renamed and removed relative to that
// folder. False on a failure (logged).
bool WriteAccessList(const std::string& owner, const std::set<std::string>& delegates) {
  std::string dir;
  if (mailDirPathGet(owner, dir) < 0) return false;
  std::string maildir = dir + "/Maildir";
  int folder = mailFolderOpen(maildir);
  if (folder < 0 && errno == ENOENT) {
    if (!delegates.empty()) MAILLOG(LOG_NOTE_LEVEL, "no Maildir of [%s] yet, delegations wait", owner.c_str());
    return true;
  }
  if (folder < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "[%s] refused, not a folder reached without links: %s", maildir.c_str(),
            strerror(errno));
    return false;
  }
  bool written = WriteAccessListAt(folder, maildir, delegates);
  close(folder);
  return written;
}

// A delegate's name as Dovecot's access list can hold it: no blank or line
// break may end the identifier early.
bool FitsAccessList(const std::string& name) { return name.find_first_of(" \t\r\n") == std::string::npos; }

}  // namespace

namespace ORVA {
namespace BREVANT_SERVER {

bool DelegationRefresh() {
  mdomain_layout::Snapshot snapshot;
  std::map<std::string, std::string> records;
  if (mdomain_layout::ReadSnapshot(&snapshot) < 0 ||
      policy_layout::ListUnder(policy_layout::kDelegationPrefix, &records) < 0)
    return false;
  bool ok = true;
  std::map<uid_t, std::set<std::string>> delegates;  // owner -> delegates' names
  for (const auto& record : records) {
    size_t slash = record.first.find('/');
    uid_t owner, delegate;
    bool valid = slash != std::string::npos && mdomain_layout::ParseUid(record.first.substr(0, slash), &owner) &&
                 mdomain_layout::ParseUid(record.first.substr(slash + 1), &delegate);
    if (!valid || !snapshot.users.count(owner) || !snapshot.users.count(delegate) || owner == delegate) {
      // A user gone from the directory takes its delegations along.
      if (mailsvc::BackendStore().Delete(policy_layout::kDelegationPrefix + record.first) < 0) ok = false;
      continue;
    }
    const std::string& name = snapshot.users[delegate];
    if (!FitsAccessList(name)) {
      MAILLOG(LOG_ERROR_LEVEL, "user name [%s] cannot be delegated to", name.c_str());
      ok = false;
      continue;
    }
    delegates[owner].insert(name);
  }
  for (const auto& user : snapshot.users) {
    auto found = delegates.find(user.first);
    ok = WriteAccessList(user.second, found == delegates.end() ? std::set<std::string>() : found->second) && ok;
  }
  return ok;
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA
