// The fault seam itself (liborva_fault_inject.so through RunOptions::fault),
// on Debian's cp, mv and sh: the nth call of a kind fails with the error
// asked for, the calls are counted, and only the named program is touched.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/sandbox/world.h"

namespace {

using namespace orva::sandbox;

TEST(FaultSeam, FailsTheNthCallOfItsKindAndCountsThem) {
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    InjectedFault fault;
    bool injected;
    int exit_status;
    std::string error_text;  // in cp's or mv's message, when it fails
  };
  const std::vector<Case> cases = {
      {"create, first call", "/usr/bin/cp", {"/tmp/a", "/tmp/b"}, {"create", 1, EIO, ""}, true, 1, "Input/output error"},
      {"write on a full disk", "/usr/bin/cp", {"/tmp/a", "/tmp/b"}, {"write", 1, ENOSPC, ""}, true, 1,
       "No space left on device"},
      {"past the last call", "/usr/bin/cp", {"/tmp/a", "/tmp/b"}, {"create", 2, EIO, ""}, false, 0, ""},
      {"counting only", "/usr/bin/cp", {"/tmp/a", "/tmp/b"}, {"create", 0, EIO, ""}, false, 0, ""},
      {"rename", "/usr/bin/mv", {"/tmp/a", "/tmp/b"}, {"rename", 1, EIO, ""}, true, 1, "Input/output error"},
      {"another program than the one named", "/bin/sh", {"-c", "cp /tmp/a /tmp/b"},
       {"create", 1, EIO, "/usr/bin/mv"}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    ASSERT_EQ(world.WriteFile("/tmp/a", "content\n"), 0);
    RunOptions options;
    options.fault = c.fault;
    RunResult result = world.Run(c.program, c.args, options);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    EXPECT_EQ(result.fault_injected, c.injected);
    if (!c.error_text.empty()) {
      EXPECT_NE(result.err.find(c.error_text), std::string::npos) << result.err;
    }
    if (c.fault.program.empty()) {
      EXPECT_EQ(result.fault_calls, 1) << "one call of the kind";
    } else {
      EXPECT_EQ(result.fault_calls, 0) << "the seam acts in the named program only";
    }
    if (c.exit_status == 0) {
      EXPECT_EQ(world.ReadFile("/tmp/b"), "content\n");
    }
  }
}

TEST(FaultSeam, StreamWritesAreSeenAtTheirFlush) {
  // sed -i writes the new file through a stream on a temporary file, then
  // renames it over the old one: the failed flush must stop that.
  World world;
  ASSERT_EQ(world.WriteFile("/tmp/a", "old\n"), 0);
  RunOptions options;
  options.fault = {"write", 1, EIO, ""};
  RunResult result = world.Run("/usr/bin/sed", {"-i", "s/old/new/", "/tmp/a"}, options);
  EXPECT_TRUE(result.fault_injected);
  EXPECT_NE(result.exit_status, 0);
  EXPECT_EQ(world.ReadFile("/tmp/a"), "old\n");

  options.fault.nth = 2;
  result = world.Run("/usr/bin/sed", {"-i", "s/old/new/", "/tmp/a"}, options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.fault_calls, 1);
  EXPECT_EQ(world.ReadFile("/tmp/a"), "new\n");
}

}  // namespace
