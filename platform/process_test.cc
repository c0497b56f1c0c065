/*
 * Tests the process-starting calls by running small /bin/sh scripts and checking the status,
 * arguments, descriptors, signal state and last error each one leaves behind. Exit codes come back
 * as they are, a signal ends as 128 plus its number, and a start that cannot exec gives -1 with
 * OLIBC_ERR_EXEC. Tests that change the caller's signal handling run their body through RunInChild
 * and expect 0, where each other return value names the check that failed. Drain is the one
 * helper, gathering a pipe's whole output for comparison.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/platform/olibc_err.h"
#include "common/platform/olibc_proc.h"
#include "platform/test_support.h"

namespace {

using orva_platform_test::ReadFile;
using orva_platform_test::RunInChild;
using orva_platform_test::TempDir;
using orva_platform_test::WriteFile;

// Everything a FILE* stream yields.
std::string Drain(FILE* stream) {
  // fread returns 0 at end of file and on error alike, so a read error just ends the text early.
  std::string text;
  char buffer[256];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), stream)) > 0) text.append(buffer, got);
  return text;
}

// The status rule, case by case: "exit 3" gives 3, and "kill -TERM $$" gives 128 + 15 = 143. A
// missing path and a file that is written but never made executable both give -1.
TEST(Exec, GivesTheProgramsStatus) {
  TempDir dir;
  std::string not_executable = dir.File("plain");
  WriteFile(not_executable, "#!/bin/sh\nexit 0\n");
  struct Case {
    const char* path;
    const char* script;
    int status;
  } cases[] = {
      {"/bin/sh", "exit 0", 0},
      {"/bin/sh", "exit 3", 3},
      {"/bin/sh", "exit 255", 255},
      {"/bin/sh", "kill -TERM $$", 128 + SIGTERM},
      {"/nonexistent/program", "exit 0", -1},
      {not_executable.c_str(), "exit 0", -1},
  };
  // Each case goes through both entry points, OLIBCExecl with OLIBC_EXECL_WAIT, so the two are
  // held to the same status rule.
  for (const Case& c : cases) {
    EXPECT_EQ(OLIBCExec(c.path, "-c", c.script, nullptr, nullptr), c.status) << c.path << " " << c.script;
    EXPECT_EQ(OLIBCExecl(c.path, OLIBC_EXECL_WAIT, "-c", c.script, nullptr), c.status) << c.path;
  }
  // The last case is a failed exec, so OLIBC_ERR_EXEC is what the last error holds once the loop
  // ends.
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_EXEC);
}

TEST(Exec, PassesArgumentsUpToTheFirstNull) {
  TempDir dir;
  std::string out = dir.File("args");
  // With sh -c, the first argument after the script becomes $0, so "$@" starts at the one after
  // it, and each argument is printed followed by '|'.
  std::string script = "printf '%s|' \"$@\" > " + out;
  ASSERT_EQ(OLIBCExec("/bin/sh", "-c", script.c_str(), "zero", "one two"), 0);
  EXPECT_EQ(ReadFile(out), "one two|");
  // A nullptr in the fourth place ends the list, so "ignored" is never passed and printf runs once
  // with no argument, printing just "|".
  ASSERT_EQ(OLIBCExec("/bin/sh", "-c", script.c_str(), nullptr, "ignored"), 0);
  EXPECT_EQ(ReadFile(out), "|");
  ASSERT_EQ(OLIBCExecl("/bin/sh", OLIBC_EXECL_WAIT, "-c", script.c_str(), "zero", "a", "", "c d",
                       "e", nullptr),
            0);
  // The empty argument between "a" and "c d" is still passed, which shows up as "||".
  EXPECT_EQ(ReadFile(out), "a||c d|e|");
}

TEST(Exec, ExeclRejectsOtherStartModes) {
  // Only OLIBC_EXECL_WAIT is accepted as the start mode; 0 is rejected before anything starts.
  EXPECT_LT(OLIBCExecl("/bin/true", 0, nullptr), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_INVALID);
}

TEST(Exec, ChildGetsNoStrayDescriptorsAndDefaultSignals) {
  TempDir dir;
  // A descriptor without close-on-exec and an ignored SIGPIPE in the caller.
  int stray = open(dir.File("stray").c_str(), O_WRONLY | O_CREAT, 0600);
  // Descriptors 0 to 2 are kept in the child, so the check needs a stray numbered 3 or above.
  ASSERT_GE(stray, 3);
  int status = RunInChild([&] {
    signal(SIGPIPE, SIG_IGN);
    std::string check_fd = "[ ! -e /proc/$$/fd/" + std::to_string(stray) + " ]";
    // The shell tests its own /proc fd directory; a stray descriptor still open in it makes the
    // test fail with 1.
    if (OLIBCExec("/bin/sh", "-c", check_fd.c_str(), nullptr, nullptr) != 0) return 1;
    // SigIgn is a hexadecimal mask; SIGPIPE (13) is bit 12.
    FILE* out = OLIBCPopen("/bin/sh", "r", "-c", "sed -n 's/^SigIgn:\\s*//p' /proc/$$/status", nullptr);
    if (!out) return 2;
    unsigned long long ignored = strtoull(Drain(out).c_str(), nullptr, 16);
    if (OLIBCPclose(out) != 0) return 3;
    // Bit SIGPIPE - 1 set in SigIgn means the child still ignores SIGPIPE, which it inherited from
    // the caller's SIG_IGN.
    return (ignored & (1ull << (SIGPIPE - 1))) ? 4 : 0;
  });
  close(stray);
  EXPECT_EQ(status, 0);
}

TEST(Popen, ReadsTheProgramsOutputAndStatus) {
  // OLIBCPclose waits for the program and returns its exit status, here 5 after both lines are
  // read.
  FILE* out = OLIBCPopen("/bin/sh", "r", "-c", "printf 'line 1\\nline 2\\n'; exit 5", nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Drain(out), "line 1\nline 2\n");
  EXPECT_EQ(OLIBCPclose(out), 5);

  // argv[0] is "echo" and is not printed; echo joins "a  b", "" and "c" with single spaces, which
  // gives "a  b  c".
  const char* const argv[] = {"echo", "a  b", "", "c", nullptr};
  FILE* echo = OLIBCPopenv("/bin/echo", "r", argv);
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(Drain(echo), "a  b  c\n");
  EXPECT_EQ(OLIBCPclose(echo), 0);
}

TEST(Popen, WritesTheProgramsInput) {
  TempDir dir;
  std::string script = "cat > " + dir.File("input");
  FILE* in = OLIBCPopen("/bin/sh", "w", "-c", script.c_str(), nullptr);
  ASSERT_NE(in, nullptr);
  fputs("To: admin\n\nbody\n", in);
  // OLIBCPclose must close the write end before waiting, or cat would never see end of input; the
  // file is complete only after it returns.
  EXPECT_EQ(OLIBCPclose(in), 0);
  EXPECT_EQ(ReadFile(dir.File("input")), "To: admin\n\nbody\n");
}

TEST(Popen, WritingToAnEndedProgramFailsWithoutKillingTheCaller) {
  // Runs in a child because, with SIGPIPE at its default, writing to a pipe that no one reads
  // would end the process.
  int status = RunInChild([] {
    FILE* in = OLIBCPopen("/bin/true", "w", nullptr);
    if (!in) return 1;
    // 1 MiB is more than a pipe holds, so with /bin/true exiting without reading, some write must
    // fail.
    std::string block(1 << 20, 'x');
    size_t written = fwrite(block.data(), 1, block.size(), in);
    fflush(in);
    if (written == block.size() && !ferror(in)) return 2;  // the reader cannot have taken it all
    // The status is that of /bin/true (0); the failed writes do not change what OLIBCPclose
    // returns.
    if (OLIBCPclose(in) != 0) return 3;
    // SIGPIPE is back to how it was, with nothing left pending.
    sigset_t mask, pending;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    if (sigismember(&mask, SIGPIPE) || sigismember(&pending, SIGPIPE)) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Popen, Failures) {
  EXPECT_EQ(OLIBCPopen("/nonexistent/program", "r", nullptr), nullptr);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_EXEC);
  // "rw" is not a direction a pipe can have, so it is rejected as OLIBC_ERR_INVALID rather than
  // failing at exec.
  EXPECT_EQ(OLIBCPopen("/bin/true", "rw", nullptr), nullptr);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_INVALID);
  // stdin was not opened by OLIBCPopen, so there is no program to wait for.
  EXPECT_LT(OLIBCPclose(stdin), 0);
}

TEST(ProcFork, FlushesBufferedOutputBeforeForking) {
  TempDir dir;
  FILE* file = fopen(dir.File("out").c_str(), "w");
  ASSERT_NE(file, nullptr);
  // Without a flush before the fork, the child would inherit "once" in its copy of the buffer and
  // its fflush would write it a second time, leaving "onceonce".
  fputs("once", file);  // still in the buffer
  pid_t pid = OLIBCProcFork();
  if (pid == 0) {
    fflush(file);  // a child that flushes must not write the parent's buffer again
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  fclose(file);
  EXPECT_EQ(ReadFile(dir.File("out")), "once");
}

}  // namespace
