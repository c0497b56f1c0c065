/*
 * Checks the privilege frame two ways. FrameSeamTest swaps a fake kernel into the privilege seam:
 * each call is recorded as text, applied to a model of the effective ids unless listed as failing,
 * and log writes are captured, so case tables compare exact call sequences, resulting ids, errno
 * and log lines. FramePrivilegeTest runs the real calls in a forked child, only as root, and
 * reports mismatches through a pipe. The rest covers SQLCmd copying and Value's typed reads
 * through boost::any.
 */
#include "common/tool_frame.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/any.hpp>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

static_assert(std::is_base_of<std::runtime_error, runas_error>::value, "runas_error is a runtime_error");
// Deleting the copy constructor also suppresses the implicit move constructor, so a guard cannot
// leave the block that owns it.
static_assert(!std::is_copy_constructible<RunAsGuard>::value && !std::is_move_constructible<RunAsGuard>::value,
              "a guard lives on the stack of the block it protects");
static_assert(sizeof(Value<int>) == sizeof(int) && sizeof(Value<std::string>) == sizeof(std::string),
              "a Value holds the value and nothing else");

// A model of the kernel's effective ids behind the privilege seam: records
// every call, applies the successful ones and fails the calls it is told to.
struct FakeKernel {
  // Modeled effective ids; each case sets its start with StartAs.
  uid_t euid = 0;
  gid_t egid = 0;
  // Matched against the call text exactly as CallText writes it; a listed call fails every time it
  // is made.
  std::set<std::string> failing_calls;  // e.g. "setresgid(-1, 0, -1)"
  std::vector<std::string> calls;
  std::vector<std::pair<int, std::string>> syslog_lines;
};

// The fakes are plain function pointers with no context, so they reach the fixture's model through
// this global, set in SetUp and cleared in TearDown.
FakeKernel* kernel = nullptr;

// Casting to int prints the unchanged marker as -1, not 4294967295, which is how every expected
// sequence spells it.
std::string CallText(const char* name, unsigned r, unsigned e, unsigned s) {
  return std::string(name) + "(" + std::to_string(static_cast<int>(r)) + ", " + std::to_string(static_cast<int>(e)) +
         ", " + std::to_string(static_cast<int>(s)) + ")";
}

int FakeSetresuid(uid_t r, uid_t e, uid_t s) {
  // Recorded before the failure check, so a failing call still appears in the sequence.
  kernel->calls.push_back(CallText("setresuid", r, e, s));
  if (kernel->failing_calls.count(kernel->calls.back())) {
    errno = EPERM;
    return -1;
  }
  // Only the effective id is modeled; real and saved ids are ignored, and -1 leaves the model as
  // it is.
  if (e != static_cast<uid_t>(-1)) kernel->euid = e;
  return 0;
}

int FakeSetresgid(gid_t r, gid_t e, gid_t s) {
  kernel->calls.push_back(CallText("setresgid", r, e, s));
  if (kernel->failing_calls.count(kernel->calls.back())) {
    errno = EPERM;
    return -1;
  }
  if (e != static_cast<gid_t>(-1)) kernel->egid = e;
  return 0;
}

uid_t FakeGeteuid() { return kernel->euid; }
gid_t FakeGetegid() { return kernel->egid; }

void RecordSyslog(int priority, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to fit the 512-byte buffer.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kernel->syslog_lines.emplace_back(priority, text);
}

using Calls = std::vector<std::string>;
using SyslogLines = std::vector<std::pair<int, std::string>>;

class FrameSeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = &fake_;
    // Assigning the whole struct replaces every seam call; TearDown puts the libc ones back for
    // the tests that follow.
    orva::privilege_calls() = {FakeSetresuid, FakeSetresgid, FakeGeteuid, FakeGetegid, RecordSyslog};
  }
  void TearDown() override {
    orva::privilege_calls() = orva::default_privilege_calls();
    kernel = nullptr;
  }
  // Sets the starting ids without recording a call.
  void StartAs(uid_t euid, gid_t egid) {
    fake_.euid = euid;
    fake_.egid = egid;
  }
  // The calls made since the last Take.
  Calls TakeCalls() {
    Calls taken;
    taken.swap(fake_.calls);
    return taken;
  }
  // The prefix the ENTER and LEAVE macros write for a line of this file.
  std::string Where(int line) { return "tool_frame_test:" + std::to_string(line); }

  FakeKernel fake_;
};

// Sequences of a critical section that succeeds, from each kind of start.
struct CriticalCase {
  uid_t euid;
  gid_t egid;
  Calls enter_calls;
  Calls leave_calls;
};

TEST_F(FrameSeamTest, CriticalSectionTakesRootAndPutsTheIdsBack) {
  // Trace 1024/0: ENTER skips the group (already 0) and takes user 0; LEAVE sees the user changed,
  // so it takes root again, leaves the group and restores 1024. For 0/1024 the user never changes,
  // so both sides touch only the group.
  const CriticalCase cases[] = {
      {0, 0, {}, {}},
      {1024, 0, {"setresuid(-1, 0, -1)"}, {"setresuid(-1, 0, -1)", "setresuid(-1, 1024, -1)"}},
      {1024,
       1024,
       {"setresgid(-1, 0, -1)", "setresuid(-1, 0, -1)"},
       {"setresuid(-1, 0, -1)", "setresgid(-1, 1024, -1)", "setresuid(-1, 1024, -1)"}},
      {0, 1024, {"setresgid(-1, 0, -1)"}, {"setresgid(-1, 1024, -1)"}},
  };
  for (const CriticalCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.euid) + "/" + std::to_string(c.egid));
    StartAs(c.euid, c.egid);
    // A stale errno shows that success clears it rather than leaving it alone.
    errno = ENOENT;
    ENTERCriticalSection;
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(TakeCalls(), c.enter_calls);
    EXPECT_EQ(fake_.euid, 0u);
    EXPECT_EQ(fake_.egid, 0u);
    errno = ENOENT;
    LEAVECriticalSection;
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(TakeCalls(), c.leave_calls);
    EXPECT_EQ(fake_.euid, c.euid);
    EXPECT_EQ(fake_.egid, c.egid);
  }
  EXPECT_TRUE(fake_.syslog_lines.empty());
}

// A set-user-id start gives up the owner's ids for good: all three user and
// group ids become the real ones, the group first; a failure stops there.
TEST_F(FrameSeamTest, DropToRealIdsSetsEveryIdToTheRealOne) {
  // DropToRealIds reads the real ids from the C library, not the fake, so the expected calls use
  // this process's own ids.
  const unsigned uid = getuid(), gid = getgid();
  const std::string groups = CallText("setresgid", gid, gid, gid), users = CallText("setresuid", uid, uid, uid);
  StartAs(1024, 1024);
  EXPECT_EQ(orva::DropToRealIds(), 0);
  EXPECT_EQ(TakeCalls(), Calls({groups, users}));
  // A failing group call ends the drop before the user call is made.
  fake_.failing_calls = {groups};
  EXPECT_EQ(orva::DropToRealIds(), orva::kServiceAccountSwitchFailed);
  EXPECT_EQ(TakeCalls(), Calls({groups}));
  fake_.failing_calls = {users};
  EXPECT_EQ(orva::DropToRealIds(), orva::kServiceAccountSwitchFailed);
  EXPECT_EQ(TakeCalls(), Calls({groups, users}));
}

TEST_F(FrameSeamTest, FailedGroupSwitchSkipsTheUserAndReportsEperm) {
  StartAs(1024, 1024);
  fake_.failing_calls = {"setresgid(-1, 0, -1)"};
  // The macro on the next line passes its own __LINE__, which the log line must carry.
  const int enter_line = __LINE__ + 1;
  ENTERCriticalSection;
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(TakeCalls(), Calls({"setresgid(-1, 0, -1)"}));
  EXPECT_EQ(fake_.syslog_lines, SyslogLines({{35, Where(enter_line) + " ERROR: ENTERCriticalSection"}}));
  // Nothing changed, so LEAVE has nothing to put back.
  LEAVECriticalSection;
  // The effective ids still equal the saved ones, so LEAVE makes no call and reports success.
  EXPECT_EQ(errno, 0);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(fake_.syslog_lines.size(), 1u);
}

TEST_F(FrameSeamTest, FailedUserSwitchLeavesTheGroupToPutBack) {
  StartAs(1024, 1024);
  fake_.failing_calls = {"setresuid(-1, 0, -1)"};
  const int enter_line = __LINE__ + 1;
  ENTERCriticalSection;
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(TakeCalls(), Calls({"setresgid(-1, 0, -1)", "setresuid(-1, 0, -1)"}));
  EXPECT_EQ(fake_.syslog_lines, SyslogLines({{35, Where(enter_line) + " ERROR: ENTERCriticalSection"}}));
  // LEAVE finds the user back at 1024, so it restores only the group, without taking root first.
  LEAVECriticalSection;
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(TakeCalls(), Calls({"setresgid(-1, 1024, -1)"}));
  EXPECT_EQ(fake_.egid, 1024u);
}

TEST_F(FrameSeamTest, LeaveStopsAtTheFirstFailingCall) {
  StartAs(1024, 1024);
  ENTERCriticalSection;
  TakeCalls();
  fake_.failing_calls = {"setresgid(-1, 1024, -1)"};
  const int leave_line = __LINE__ + 1;
  LEAVECriticalSection;
  EXPECT_EQ(errno, EPERM);
  // The root step succeeds, the group step fails and the user step is never made, leaving the
  // model at effective user 0.
  EXPECT_EQ(TakeCalls(), Calls({"setresuid(-1, 0, -1)", "setresgid(-1, 1024, -1)"}));
  EXPECT_EQ(fake_.syslog_lines, SyslogLines({{35, Where(leave_line) + " ERROR: LEAVECriticalSection"}}));
}

// Sequences of a guard that switches and switches back, from each kind of
// start and target (-1: leave that id unchanged).
struct GuardCase {
  uid_t euid;
  gid_t egid;
  uid_t uid;
  gid_t gid;
  Calls constructor_calls;
  uid_t inside_euid;
  gid_t inside_egid;
  Calls destructor_calls;
};

TEST_F(FrameSeamTest, GuardSwitchesInOrderAndBack) {
  const uid_t unchanged = static_cast<uid_t>(-1);
  // Walking the 1024/1024 to 0/0 row: the user differs from 0 so root comes first, then group 0,
  // then user 0 again because the constructor compares with the starting ids. For the 0/0 to
  // 1024/1024 row the destructor finds user 1024, not root, so it takes root, restores group 0,
  // then user 0. A -1 target skips that id's step; uid -1 still takes root, which the guard keeps.
  const GuardCase cases[] = {
      {0, 0, 0, 0, {}, 0, 0, {}},
      {1024, 1024, 1024, 1024, {}, 1024, 1024, {}},
      // Root first, then the group, then the user (0, already in force).
      {1024,
       1024,
       0,
       0,
       {"setresuid(-1, 0, -1)", "setresgid(-1, 0, -1)", "setresuid(-1, 0, -1)"},
       0,
       0,
       {"setresgid(-1, 1024, -1)", "setresuid(-1, 1024, -1)"}},
      {0,
       0,
       1024,
       1024,
       {"setresgid(-1, 1024, -1)", "setresuid(-1, 1024, -1)"},
       1024,
       1024,
       {"setresuid(-1, 0, -1)", "setresgid(-1, 0, -1)", "setresuid(-1, 0, -1)"}},
      // gid -1: only the user changes.
      {1024,
       1024,
       1025,
       unchanged,
       {"setresuid(-1, 0, -1)", "setresuid(-1, 1025, -1)"},
       1025,
       1024,
       {"setresuid(-1, 0, -1)", "setresuid(-1, 1024, -1)"}},
      // uid -1: root first so that the group can be set, then stays root.
      {1024,
       1024,
       unchanged,
       0,
       {"setresuid(-1, 0, -1)", "setresgid(-1, 0, -1)"},
       0,
       0,
       {"setresgid(-1, 1024, -1)", "setresuid(-1, 1024, -1)"}},
      {0, 0, unchanged, 1024, {"setresgid(-1, 1024, -1)"}, 0, 1024, {"setresgid(-1, 0, -1)"}},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.euid) + "/" + std::to_string(c.egid) + " -> " +
                 std::to_string(static_cast<int>(c.uid)) + "/" + std::to_string(static_cast<int>(c.gid)));
    StartAs(c.euid, c.egid);
    {
      // The inner block makes the destructor run before its calls are checked below.
      RunAsGuard guard(c.uid, c.gid, "caller", 7, "RUN_AS");
      EXPECT_EQ(TakeCalls(), c.constructor_calls);
      EXPECT_EQ(fake_.euid, c.inside_euid);
      EXPECT_EQ(fake_.egid, c.inside_egid);
    }
    EXPECT_EQ(TakeCalls(), c.destructor_calls);
    EXPECT_EQ(fake_.euid, c.euid);
    EXPECT_EQ(fake_.egid, c.egid);
  }
  EXPECT_TRUE(fake_.syslog_lines.empty());
}

// A guard whose switch fails logs, switches back and throws.
struct GuardFailureCase {
  uid_t euid;
  gid_t egid;
  uid_t uid;
  gid_t gid;
  std::string failing_call;
  Calls calls;  // the constructor's, then the ones switching back
  std::string text;
};

TEST_F(FrameSeamTest, FailedGuardSwitchesBackBeforeThrowing) {
  // Row one: root succeeds, group 0 fails; switching back finds user 0 and group 1024, so only the
  // user call to 1024 follows. Row two fails the first call, so switching back finds nothing
  // changed and makes no call. Row four: group 1024 succeeds, user 1024 fails; switching back
  // needs no root step since the user is still 0, sets group 0 and skips the user.
  const GuardFailureCase cases[] = {
      {1024,
       1024,
       0,
       0,
       "setresgid(-1, 0, -1)",
       {"setresuid(-1, 0, -1)", "setresgid(-1, 0, -1)", "setresuid(-1, 1024, -1)"},
       "RUN_AS(0, 0)"},
      {1025, 1025, 0, 0, "setresuid(-1, 0, -1)", {"setresuid(-1, 0, -1)"}, "RUN_AS(0, 0)"},
      {1024,
       1024,
       static_cast<uid_t>(-1),
       0,
       "setresgid(-1, 0, -1)",
       {"setresuid(-1, 0, -1)", "setresgid(-1, 0, -1)", "setresuid(-1, 1024, -1)"},
       "RUN_AS(4294967295, 0)"},
      {0,
       0,
       1024,
       1024,
       "setresuid(-1, 1024, -1)",
       {"setresgid(-1, 1024, -1)", "setresuid(-1, 1024, -1)", "setresgid(-1, 0, -1)"},
       "RUN_AS(1024, 1024)"},
  };
  for (const GuardFailureCase& c : cases) {
    SCOPED_TRACE(c.text + " failing " + c.failing_call);
    StartAs(c.euid, c.egid);
    // Replaced, and the log cleared, for each case, since the loop shares one fixture.
    fake_.failing_calls = {c.failing_call};
    fake_.syslog_lines.clear();
    std::string caught;
    try {
      RunAsGuard guard(c.uid, c.gid, "caller", 42, "RUN_AS");
      ADD_FAILURE() << "no exception";
    } catch (const runas_error& e) {
      caught = e.what();
      // The previous ids are in force when the exception reaches the caller.
      EXPECT_EQ(fake_.euid, c.euid);
      EXPECT_EQ(fake_.egid, c.egid);
    }
    EXPECT_EQ(caught, c.text);
    EXPECT_EQ(TakeCalls(), c.calls);
    // Exactly one line at priority 35, carrying the file and line passed to the constructor.
    EXPECT_EQ(fake_.syslog_lines, SyslogLines({{35, "caller:42 ERROR: " + c.text}}));
  }
}

TEST_F(FrameSeamTest, FailedSwitchBackIsLoggedCriticalAndNeverThrows) {
  StartAs(1024, 1024);
  // The failing call is set only after construction, so just the destructor's group call fails;
  // the model is then 0/0, so no root step precedes it and the user is not restored.
  EXPECT_NO_THROW({
    RunAsGuard guard(0, 0, "caller", 9, "RUN_AS");
    fake_.failing_calls = {"setresgid(-1, 1024, -1)"};
    TakeCalls();
  });
  // The sequence stops at the failing call: the user is not switched back.
  EXPECT_EQ(TakeCalls(), Calls({"setresgid(-1, 1024, -1)"}));
  // Priority 34 with the ids the guard saved, printed as int.
  EXPECT_EQ(fake_.syslog_lines, SyslogLines({{34, "caller:9 ERROR: ~RUN_AS(1024, 1024)"}}));
}

TEST_F(FrameSeamTest, ServiceAccountStartOnAHostWithoutTheAccountMakesNoSwitch) {
  // The real start is checked in the sandbox, whose user database has the
  // service account; the build host has none.
  if (getpwnam("Brevant-Server") != nullptr) GTEST_SKIP() << "this host has the service account";
  // A failed lookup returns before any switch, so the seam records nothing.
  EXPECT_EQ(orva::StartAsServiceAccount(false), orva::kServiceAccountUnknown);
  EXPECT_TRUE(TakeCalls().empty());
}

// Runs check in a forked child with the real privilege calls, so that the
// switches never touch the test process; returns the child's complaints.
std::string InChild(const std::function<std::string()>& check) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string complaints = check();
    // A failed write exits 2, which the parent turns into a complaint; _exit skips the process's
    // exit handlers and stdio flushing in the child.
    if (write(out[1], complaints.data(), complaints.size()) < 0) _exit(2);
    _exit(0);
  }
  // The parent closes its write end so that read sees end of file once the child exits; an empty
  // result means every check held.
  close(out[1]);
  std::string complaints;
  char buffer[512];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) complaints.append(buffer, got);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal or a non-zero exit adds a complaint even when the text was empty.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) complaints += " child failed";
  return complaints;
}

std::string Ids() {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  // Example: root with effective ids 1024 reads "0,1024,0/0,1024,0".
  return std::to_string(ruid) + "," + std::to_string(euid) + "," + std::to_string(suid) + "/" + std::to_string(rgid) +
         "," + std::to_string(egid) + "," + std::to_string(sgid);
}

std::string Expect(const std::string& what, const std::string& got, const std::string& want) {
  // Empty when equal, so the concatenated complaints stay empty only when every check passes.
  return got == want ? "" : what + ": got " + got + " want " + want + "; ";
}

class FramePrivilegeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real switches need root; this fixture never swaps the seam, so the libc calls are in force.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

TEST_F(FramePrivilegeTest, GuardRunsABlockAsTheServiceAccountAndComesBack) {
  EXPECT_EQ(InChild([] {
              std::string complaints;
              {
                RunAsGuard guard(1024, 1024, "caller", 1, "RUN_AS");
                // Only effective ids change: real and saved ids stay root, which is what lets the
                // guard come back.
                complaints += Expect("inside", Ids(), "0,1024,0/0,1024,0");
              }
              complaints += Expect("after", Ids(), "0,0,0/0,0,0");
              return complaints;
            }),
            "");
}

TEST_F(FramePrivilegeTest, ServiceAccountTakesRootBackForOneCall) {
  EXPECT_EQ(InChild([] {
              std::string complaints;
              // What StartAsServiceAccount leaves: effective ids only.
              if (setresgid(-1, 1024, -1) != 0 || setresuid(-1, 1024, 1024) != 0) return std::string("setup");
              ENTERCriticalSection;
              complaints += Expect("errno after ENTER", std::to_string(errno), "0");
              // The borrowed root shows only in the effective ids; the saved user id stays 1024.
              complaints += Expect("inside", Ids(), "0,0,1024/0,0,0");
              LEAVECriticalSection;
              complaints += Expect("errno after LEAVE", std::to_string(errno), "0");
              complaints += Expect("after", Ids(), "0,1024,1024/0,1024,0");
              {
                RunAsGuard guard(0, 0, "caller", 1, "RUN_AS");
                complaints += Expect("guard", Ids(), "0,0,1024/0,0,0");
              }
              complaints += Expect("after guard", Ids(), "0,1024,1024/0,1024,0");
              return complaints;
            }),
            "");
}

TEST_F(FramePrivilegeTest, AnAccountWithoutRootCannotBorrowIt) {
  EXPECT_EQ(InChild([] {
              // Real kernel calls; only the log lines are captured.
              FakeKernel log_only;
              // Only the log writer is swapped, and only in the child; the kernel calls stay real.
              kernel = &log_only;
              orva::privilege_calls().syslog = RecordSyslog;
              const SyslogLines& lines = log_only.syslog_lines;
              // With every id 1025, no call can take root back.
              if (setresgid(1025, 1025, 1025) != 0 || setresuid(1025, 1025, 1025) != 0) return std::string("setup");
              std::string complaints;
              ENTERCriticalSection;
              // EPERM, which is 1 on Linux: the group switch failed and the user switch was
              // skipped, so the ids below stay 1025.
              complaints += Expect("errno after ENTER", std::to_string(errno), "1");
              complaints += Expect("inside", Ids(), "1025,1025,1025/1025,1025,1025");
              LEAVECriticalSection;
              // The ids equal those ENTER saved, so LEAVE makes no call and reports success.
              complaints += Expect("errno after LEAVE", std::to_string(errno), "0");
              std::string caught;
              try {
                // The root step fails; switching back finds nothing changed, and the guard throws.
                RunAsGuard guard(0, 0, "caller", 5, "RUN_AS");
              } catch (const runas_error& e) {
                caught = e.what();
              }
              complaints += Expect("exception", caught, "RUN_AS(0, 0)");
              complaints += Expect("after guard", Ids(), "1025,1025,1025/1025,1025,1025");
              // One line from ENTER and one from the guard; LEAVE and the guard's switch back
              // write none.
              complaints += Expect("lines", std::to_string(lines.size()), "2");
              if (lines.size() == 2) {
                complaints += Expect("enter priority", std::to_string(lines[0].first), "35");
                const std::string& enter = lines[0].second;
                // ENTER's line number is not pinned, only its prefix and text; rfind at position 0
                // tests the prefix.
                if (enter.rfind("tool_frame_test:", 0) != 0 ||
                    enter.find(" ERROR: ENTERCriticalSection") == std::string::npos) {
                  complaints += "enter line: " + enter + "; ";
                }
                complaints += Expect("priority", std::to_string(lines[1].first), "35");
                complaints += Expect("line", lines[1].second, "caller:5 ERROR: RUN_AS(0, 0)");
              }
              return complaints;
            }),
            "");
}

TEST(SQLCmdTest, KeepsEachTextAsItsOwnElementInOrder) {
  SQLCmd empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());

  SQLCmd cmd;
  // A writable array, changed after the append to show the list kept its own copy.
  char text[] = "A;";
  cmd += text;
  text[0] = 'Z';  // the list owns a copy
  cmd += "B;";
  // Logged and skipped, so it adds no element.
  cmd += nullptr;
  EXPECT_EQ(std::vector<std::string>(cmd.begin(), cmd.end()), std::vector<std::string>({"A;", "B;"}));
}

// A setting as a settings object hands it out. Kept opaque to the optimiser,
// which otherwise warns about the very casts this test makes fail.
__attribute__((noipa)) boost::any Stored(boost::any value) { return value; }

TEST(ValueTest, ReadsBackOnlyAsTheTypeItWasStored) {
  // Stored hands the value back through a call the optimiser cannot see into, as a settings object
  // would.
  boost::any setting = Stored(Value<bool>(true));
  EXPECT_TRUE(boost::any_cast<Value<bool>>(setting).value);
  try {
    boost::any_cast<Value<std::string>>(setting);
    ADD_FAILURE() << "no exception";
  } catch (const boost::bad_any_cast& e) {
    EXPECT_STREQ(e.what(), "boost::bad_any_cast: failed conversion using boost::any_cast");
  }
  // An empty any fails the cast the same way.
  EXPECT_THROW(boost::any_cast<Value<int>>(Stored(boost::any())), boost::bad_any_cast);
}

}  // namespace
