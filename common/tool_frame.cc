/*
 * Switches the process's effective user and group ids: the critical-section pair borrows root
 * around one call, RunAsGuard holds other ids for a block and restores them when destroyed, and
 * the start functions set a tool's ids once. Every kernel call and log write goes through one
 * replaceable PrivilegeCalls table. Each switch runs become-root, then group, then user, stops at
 * the first failing call and reports it to syslog; SQLCmd only collects texts.
 */
#include "common/tool_frame.h"

#include <syslog.h>

#include <cerrno>

#include "common/package_paths.h"
#include "common/platform/olib_user.h"

namespace orva {
namespace {

// "Leave this id unchanged" for the set*id calls and the guard's targets.
constexpr uid_t kUnchangedUid = static_cast<uid_t>(-1);
constexpr gid_t kUnchangedGid = static_cast<gid_t>(-1);

const PrivilegeCalls kLibcCalls = {::setresuid, ::setresgid, ::geteuid, ::getegid, ::syslog};

// privilege_calls returns this by reference, so assigning a whole struct swaps every call at once;
// default_privilege_calls copies the libc ones back.
PrivilegeCalls calls_in_force = kLibcCalls;

}  // namespace

PrivilegeCalls& privilege_calls() { return calls_in_force; }

const PrivilegeCalls& default_privilege_calls() { return kLibcCalls; }

CriticalSectionIds EnterCriticalSection(const char* file, int line) {
  PrivilegeCalls& calls = privilege_calls();
  // Read before any switch, so the caller gets its own ids back even when a switch below fails.
  const CriticalSectionIds saved = {calls.geteuid(), calls.getegid()};
  bool failed = false;
  // Group first: with the real ids still root, an unprivileged effective
  // user may take back group 0 and then user 0.
  if (saved.egid != 0) failed = calls.setresgid(kUnchangedGid, 0, kUnchangedGid) != 0;
  // Skipped once the group switch has failed. Example: a 1024/1024 start gives setresgid(-1, 0,
  // -1) then setresuid(-1, 0, -1); a 0/1024 start makes only the group call.
  if (!failed && saved.euid != 0) failed = calls.setresuid(kUnchangedUid, 0, kUnchangedUid) != 0;
  if (failed) {
    calls.syslog(kPrivilegeErrorPriority, "%s:%d ERROR: ENTERCriticalSection", file, line);
    // Set after the log call, which may itself change errno.
    errno = EPERM;
  } else {
    errno = 0;
  }
  return saved;
}

void LeaveCriticalSection(const CriticalSectionIds& saved, const char* file, int line) {
  PrivilegeCalls& calls = privilege_calls();
  const uid_t euid = calls.geteuid();
  const gid_t egid = calls.getegid();
  bool failed = false;
  // The user is already the saved one (a root start, or an ENTER whose user switch failed): only
  // the group may need putting back, with no root step.
  if (euid == saved.euid) {
    if (egid != saved.egid) failed = calls.setresgid(kUnchangedGid, saved.egid, kUnchangedGid) != 0;
  } else {
    // Root again first so that the group can be chosen, then the user.
    failed = calls.setresuid(kUnchangedUid, 0, kUnchangedUid) != 0;
    if (!failed && egid != saved.egid) {
      failed = calls.setresgid(kUnchangedGid, saved.egid, kUnchangedGid) != 0;
    }
    // Example: saved 1024/1024, current 0/0 gives setresuid(-1, 0, -1), setresgid(-1, 1024, -1),
    // setresuid(-1, 1024, -1); the root step is made even when already root.
    if (!failed) failed = calls.setresuid(kUnchangedUid, saved.euid, kUnchangedUid) != 0;
  }
  if (failed) {
    calls.syslog(kPrivilegeErrorPriority, "%s:%d ERROR: LEAVECriticalSection", file, line);
    errno = EPERM;
  } else {
    errno = 0;
  }
}

int StartAsServiceAccount(bool keep_root_as_saved_uid) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (ORVAUserGetUGID(kServiceAccount, &uid, &gid) < 0) return kServiceAccountUnknown;
  return StartAsAccount(uid, gid, keep_root_as_saved_uid);
}

int StartAsAccount(uid_t uid, gid_t gid, bool keep_root_as_saved_uid) {
  PrivilegeCalls& calls = privilege_calls();
  if (calls.setresgid(kUnchangedGid, gid, kUnchangedGid) < 0) return kServiceAccountSwitchFailed;
  // -1 keeps the saved user id root; the real ids are never touched, so root stays reachable
  // later.
  const uid_t saved_uid = keep_root_as_saved_uid ? kUnchangedUid : uid;
  if (calls.setresuid(kUnchangedUid, uid, saved_uid) < 0) return kServiceAccountSwitchFailed;
  return 0;
}

int DropToRealIds() {
  PrivilegeCalls& calls = privilege_calls();
  // Read from the C library directly; only the set calls go through the seam.
  const gid_t gid = getgid();
  const uid_t uid = getuid();
  if (calls.setresgid(gid, gid, gid) < 0) return kServiceAccountSwitchFailed;
  if (calls.setresuid(uid, uid, uid) < 0) return kServiceAccountSwitchFailed;
  return 0;
}

}  // namespace orva

RunAsGuard::RunAsGuard(uid_t uid, gid_t gid, const char* file, int line, const char* label)
    : saved_euid_(orva::privilege_calls().geteuid()),
      saved_egid_(orva::privilege_calls().getegid()),
      file_(file),
      line_(line),
      label_(label) {
  if (saved_euid_ == uid && saved_egid_ == gid) return;
  orva::PrivilegeCalls& calls = orva::privilege_calls();
  bool failed = false;
  // Root first whenever the user differs, even for uid -1, because a non-root user cannot choose
  // the group; with uid -1 the guard then stays root.
  if (saved_euid_ != 0 && saved_euid_ != uid) {
    failed = calls.setresuid(orva::kUnchangedUid, 0, orva::kUnchangedUid) < 0;
  }
  if (!failed && saved_egid_ != gid && gid != orva::kUnchangedGid) {
    failed = calls.setresgid(orva::kUnchangedGid, gid, orva::kUnchangedGid) != 0;
  }
  // Compared with the starting id, not the current one: 1024/1024 to 0/0 issues setresuid(-1, 0,
  // -1) again after the group.
  if (!failed && saved_euid_ != uid && uid != orva::kUnchangedUid) {
    failed = calls.setresuid(orva::kUnchangedUid, uid, orva::kUnchangedUid) != 0;
  }
  if (!failed) return;
  // Ids print unsigned: "leave unchanged" reads 4294967295.
  const std::string text = std::string(label) + "(" + std::to_string(uid) + ", " + std::to_string(gid) + ")";
  calls.syslog(orva::kPrivilegeErrorPriority, "%s:%d ERROR: %s", file_, line_, text.c_str());
  // The destructor does not run for a constructor that throws.
  SwitchBack();
  throw runas_error(text);
}

RunAsGuard::~RunAsGuard() { SwitchBack(); }

void RunAsGuard::SwitchBack() noexcept {
  orva::PrivilegeCalls& calls = orva::privilege_calls();
  const uid_t euid = calls.geteuid();
  const gid_t egid = calls.getegid();
  // Current ids against those saved at construction; equal ids mean no call and no log line.
  if (euid == saved_euid_ && egid == saved_egid_) return;
  bool failed = false;
  if (euid != 0 && euid != saved_euid_) {
    failed = calls.setresuid(orva::kUnchangedUid, 0, orva::kUnchangedUid) < 0;
  }
  if (!failed && egid != saved_egid_ && saved_egid_ != orva::kUnchangedGid) {
    failed = calls.setresgid(orva::kUnchangedGid, saved_egid_, orva::kUnchangedGid) != 0;
  }
  if (!failed && euid != saved_euid_ && saved_euid_ != orva::kUnchangedUid) {
    failed = calls.setresuid(orva::kUnchangedUid, saved_euid_, orva::kUnchangedUid) != 0;
  }
  if (failed) {
    // Priority 34, ids printed as int unlike the constructor's unsigned text; being noexcept, a
    // failure here is only logged.
    calls.syslog(orva::kPrivilegeCriticalPriority, "%s:%d ERROR: ~%s(%d, %d)", file_, line_, label_,
                 static_cast<int>(saved_euid_), static_cast<int>(saved_egid_));
  }
}

SQLCmd& SQLCmd::operator+=(const char* text) {
  if (text == nullptr) {
    MAILLOG(LOG_ERROR_LEVEL, "Ignoring a null SQL text");
    return *this;
  }
  // Each text becomes its own copied element; no separator is inserted.
  texts_.emplace_back(text);
  return *this;
}
