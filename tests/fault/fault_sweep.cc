// The fault sweep's loop (fault_sweep.h).
#include "tests/fault/fault_sweep.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>

#include "tests/sandbox/error_texts.h"

namespace orva {
namespace sandbox {
namespace {

// A run that goes past this many calls of one kind is a sweep gone wrong
// (a fault that the program retries for ever).
constexpr int kMostCalls = 500;

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

// Each part of state is the same part of old_state or of new_state.
void ExpectOldOrNew(const std::vector<std::string>& state, const std::vector<std::string>& old_state,
                    const std::vector<std::string>& new_state) {
  ASSERT_EQ(state.size(), new_state.size());
  for (size_t i = 0; i < state.size(); ++i) {
    EXPECT_TRUE(state[i] == old_state[i] || state[i] == new_state[i])
        << "part " << i << " is neither the old one nor the new one:\n"
        << state[i] << "old:\n" << old_state[i] << "new:\n" << new_state[i];
  }
}

}  // namespace

std::string Listing(const World& world, const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(world.Path(folder), error)) {
    names.insert(entry.path().filename().string());
  }
  if (error) return "(" + error.message() + ")\n";
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

void RunSweep(const ProgramSweep& sweep, int max_nth) {
  const char* only = std::getenv("ORVA_FAULT_SWEEP");
  if (only && sweep.name.find(only) == std::string::npos) return;
  SCOPED_TRACE(sweep.name);
  std::vector<std::string> old_state, new_state;
  {
    World world;
    sweep.prepare(world);
    if (::testing::Test::HasFatalFailure()) return;
    old_state = sweep.state(world);
    RunResult clean = sweep.run(world, {});
    ASSERT_EQ(clean.exit_status, 0) << clean.err << Lines(ErrorTexts(clean));
    new_state = sweep.state(world);
    ASSERT_NE(old_state, new_state) << "the run must change something for the sweep to tell old from new";
  }
  for (const std::string& call : sweep.calls) {
    int runs = 0;
    for (int nth = 1; max_nth <= 0 || nth <= max_nth; ++nth) {
      ASSERT_LE(nth, kMostCalls) << call;
      const int error = nth % 2 ? EIO : ENOSPC;
      SCOPED_TRACE(call + " #" + std::to_string(nth) + (error == EIO ? " EIO" : " ENOSPC"));
      World world;
      sweep.prepare(world);
      RunOptions options;
      options.fault = {call, nth, error, ""};
      RunResult result = sweep.run(world, options);
      if (!result.fault_injected) break;
      ++runs;
      ASSERT_FALSE(result.timed_out);
      ASSERT_EQ(result.signal, 0) << result.err;
      const std::vector<std::string> errors = ErrorTexts(result);
      const std::vector<std::string> state = sweep.state(world);
      if (result.exit_status == 0) {
        EXPECT_EQ(state, new_state) << "exit 0 after a failed call, but the result is not the whole new one";
      } else {
        ExpectOldOrNew(state, old_state, new_state);
        EXPECT_FALSE(errors.empty()) << "exit " << result.exit_status << " without an error line; stderr: " << result.err;
      }
      RunResult again = sweep.run(world, {});
      EXPECT_EQ(again.exit_status, 0) << "the run after the fault: " << again.err << Lines(ErrorTexts(again));
      EXPECT_EQ(sweep.state(world), new_state) << "the run after the fault";
    }
    std::cout << sweep.name << ": " << runs << " runs with a failed " << call << "\n";
  }
}

}  // namespace sandbox
}  // namespace orva
