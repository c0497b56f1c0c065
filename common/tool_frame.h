// The frame every program compiles in: the run-as privilege guard and the
// critical sections that borrow root for one call, the list of SQL texts a
// tool hands to DBHandler, the typed setting values of settings objects, and
// the start of a tool under the service account.
//
// Privileges. A tool that works as the service account changes only its
// effective ids and keeps root as its real id, so it can take root back for
// one call (ENTERCriticalSection / LEAVECriticalSection) or one block
// (RunAsGuard). Switches are always made in the order: become root, set the
// group, set the user (once the effective user is no longer root the group can
// no longer be chosen freely), and back in the same order. Failures of these
// switches go to the system log (facility auth), not to maillog.
//
// Every privilege change of the product goes through PrivilegeCalls below;
// nothing else calls setresuid/setresgid.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/log_line.h"

namespace orva {

// The one seam between the frame and the kernel's privilege calls. Defaults
// are the C library's functions; a unit test may swap them to record calls
// and inject failures, and must put the defaults back.
struct PrivilegeCalls {
  int (*setresuid)(uid_t ruid, uid_t euid, uid_t suid);
  int (*setresgid)(gid_t rgid, gid_t egid, gid_t sgid);
  uid_t (*geteuid)();
  gid_t (*getegid)();
  // The system log writer: syslog(3) itself in the product.
  void (*syslog)(int priority, const char* format, ...);
};

// The calls in force for the whole process (single-threaded use only).
PrivilegeCalls& privilege_calls();
// The C library's functions, for a test to restore.
const PrivilegeCalls& default_privilege_calls();

// System log priorities of privilege-switch failures.
constexpr int kPrivilegeErrorPriority = 35;     // LOG_AUTH | LOG_ERR
constexpr int kPrivilegeCriticalPriority = 34;  // LOG_AUTH | LOG_CRIT

// The effective ids remembered by ENTERCriticalSection for its LEAVE.
struct CriticalSectionIds {
  uid_t euid;
  gid_t egid;
};

// Takes root as effective user and group. Always returns the ids in force
// before the call. Sets errno to 0 on success; on a failed switch sets errno
// to EPERM and writes "<file>:<line> ERROR: ENTERCriticalSection" at
// priority 35 (the caller still makes its call, without root).
CriticalSectionIds EnterCriticalSection(const char* file, int line);

// Puts back the ids that EnterCriticalSection returned. Sets errno to 0 on
// success; on a failed switch (the sequence stops at the first failing call)
// sets errno to EPERM and writes "<file>:<line> ERROR: LEAVECriticalSection"
// at priority 35.
void LeaveCriticalSection(const CriticalSectionIds& saved, const char* file, int line);

// Starts a tool as the service account "Brevant-Server": looks its ids up
// with the platform's ORVAUserGetUGID, then sets the effective group and then the effective
// user. The real ids stay root; the saved user id becomes the service account
// when keep_root_as_saved_uid is false (orva_maild) and stays root otherwise
// (orva_notifyd). Writes no log line (each program
// reports these failures its own way). Returns 0, kServiceAccountUnknown
// when the lookup fails, kServiceAccountSwitchFailed when a switch fails (the
// sequence stops at the first failing call).
constexpr int kServiceAccountUnknown = -1;
constexpr int kServiceAccountSwitchFailed = -2;
int StartAsServiceAccount(bool keep_root_as_saved_uid);

// The switch of StartAsServiceAccount, for a tool that has looked the
// account's ids up itself (orva_migration_ctl, through mailUGidGet). Returns
// 0 or kServiceAccountSwitchFailed.
int StartAsAccount(uid_t uid, gid_t gid, bool keep_root_as_saved_uid);

// Gives up for good the ids a set-user-id program was started with: the
// effective and saved group and user ids become the real ones, so nothing
// the process starts afterwards runs with the program owner's ids. Writes no
// log line. Returns 0 or kServiceAccountSwitchFailed (the sequence stops at
// the first failing call).
int DropToRealIds();

}  // namespace orva

// The pair that wraps one privileged call, written out at each use:
//
//   ENTERCriticalSection;
//   rc = privileged_call();
//   LEAVECriticalSection;
//
// ENTER declares the remembered ids in the enclosing block, so a block holds
// at most one pair; a second pair in the same function goes in its own block.
// errno after LEAVE is LEAVE's own result (0 or EPERM): keep the call's errno
// before LEAVE if it matters.
#define ENTERCriticalSection \
  const ::orva::CriticalSectionIds orva_critical_section_ids = ::orva::EnterCriticalSection(ORVA_SRC, __LINE__)
#define LEAVECriticalSection ::orva::LeaveCriticalSection(orva_critical_section_ids, ORVA_SRC, __LINE__)

// Thrown by a RunAsGuard that could not switch; the text is the guard's label
// with the target ids as unsigned numbers, e.g. "RUN_AS(0, 0)".
class runas_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the rest of a block under the given effective ids (-1: leave that id
// unchanged) and puts the previous ones back at the end of the block.
//
// The constructor throws runas_error when a switch fails, after writing
// "<file>:<line> ERROR: <text>" at priority 35 and switching back. The
// destructor never throws: a failed switch back writes
// "<file>:<line> ERROR: ~<label>(<uid>, <gid>)" at priority 34.
// file and label are not owned and must outlive the guard.
class RunAsGuard {
 public:
  RunAsGuard(uid_t uid, gid_t gid, const char* file, int line, const char* label);
  ~RunAsGuard();
  RunAsGuard(const RunAsGuard&) = delete;
  RunAsGuard& operator=(const RunAsGuard&) = delete;

 private:
  void SwitchBack() noexcept;

  uid_t saved_euid_;
  gid_t saved_egid_;
  const char* file_;
  int line_;
  const char* label_;
};

// The callers' form of the guard, keeping their own source name and line:
//
//   try {
//     RUN_AS_ROOT(guard);
//     ...
//   } catch (...) {
//     LOG_RUN_AS_ROOT_FAILURE();
//   }
#define RUN_AS_ROOT(name) RunAsGuard name(0, 0, ORVA_SRC, __LINE__, "RUN_AS")
#define LOG_RUN_AS_ROOT_FAILURE()                                                                               \
  MAILLOG(LOG_ERROR_LEVEL, "Failed to run as root uid:%d gid:%d euid:%d egid:%d", (int)getuid(), (int)getgid(), \
          (int)geteuid(), (int)getegid())

// An ordered list of SQL texts handed whole to DBHandler::exeCmds, which runs
// them in list order. A text may hold several statements separated by ";".
class SQLCmd {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  // Appends a copy of text as a new element; adds no separator and runs
  // nothing. A null text is logged and not added.
  SQLCmd& operator+=(const char* text);

  const_iterator begin() const { return texts_.begin(); }
  const_iterator end() const { return texts_.end(); }
  size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }

 private:
  std::vector<std::string> texts_;
};

// The typed value of one setting, held in the boost::any that Config::Get
// returns. T is int, bool or std::string.
template <typename T>
class Value {
 public:
  Value() : value() {}
  explicit Value(T v) : value(std::move(v)) {}

  T value;
};
