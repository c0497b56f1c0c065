// The fault sweep's loop (fault_sweep.h).
#include "tests/fault/fault_sweep.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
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

constexpr char kListingHead[] = "listing of ";
constexpr char kCompiledMark[] = "compiled:\n";

// The part without its compiled answers (before = true) or the answers alone.
std::string MapSide(const std::string& part, bool before) {
  const size_t mark = part.find(kCompiledMark);
  if (mark == std::string::npos) return before ? part : "";
  return before ? part.substr(0, mark) : part.substr(mark);
}

// The world after a clean run: the old state before it and the new after.
// False (with a test failure) when the row cannot be swept.
bool CleanRun(const ProgramSweep& sweep, std::vector<std::string>* old_state, std::vector<std::string>* new_state,
              long long* run_ms) {
  World world;
  sweep.prepare(world);
  if (::testing::Test::HasFatalFailure()) return false;
  *old_state = sweep.state(world);
  RunResult clean = sweep.run(world, {});
  EXPECT_EQ(clean.exit_status, 0) << clean.err << Lines(ErrorTexts(clean));
  *new_state = sweep.state(world);
  EXPECT_NE(*old_state, *new_state) << "the run must change something for the sweep to tell old from new";
  if (run_ms) *run_ms = clean.run_ms;
  return clean.exit_status == 0 && *old_state != *new_state;
}

// The run after a fault or a kill, without either, makes the whole new result.
void ExpectRecovery(const ProgramSweep& sweep, const World& world, const std::vector<std::string>& new_state) {
  RunResult again = sweep.run(world, {});
  EXPECT_EQ(again.exit_status, 0) << "the next run: " << again.err << Lines(ErrorTexts(again));
  EXPECT_EQ(sweep.state(world), new_state) << "the next run";
}

}  // namespace

std::string Listing(const World& world, const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(world.Path(folder), error)) {
    names.insert(entry.path().filename().string());
  }
  std::string text = kListingHead + folder + "\n";
  if (error) return text + "(" + error.message() + ")\n";
  for (const std::string& name : names) text += name + "\n";
  return text;
}

void RunSweep(const ProgramSweep& sweep, int max_nth) {
  const char* only = std::getenv("ORVA_FAULT_SWEEP");
  if (only && sweep.name.find(only) == std::string::npos) return;
  SCOPED_TRACE(sweep.name);
  std::vector<std::string> old_state, new_state;
  if (!CleanRun(sweep, &old_state, &new_state, nullptr)) return;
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
      if (result.exit_status == 0 && (!sweep.failure_exits_zero || state == new_state)) {
        EXPECT_EQ(state, new_state) << "exit 0 after a failed call, but the result is not the whole new one";
      } else {
        if (!sweep.steps_apart) ExpectOldOrNew(state, old_state, new_state);
        EXPECT_FALSE(errors.empty()) << "exit " << result.exit_status << " without an error line; stderr: " << result.err;
      }
      if (!sweep.appends || state != new_state) ExpectRecovery(sweep, world, new_state);
    }
    std::cout << sweep.name << ": " << runs << " runs with a failed " << call << "\n";
  }
}

void RunKillSweep(const ProgramSweep& sweep, int kills, unsigned seed) {
  const char* only = std::getenv("ORVA_FAULT_SWEEP");
  if (only && sweep.name.find(only) == std::string::npos) return;
  if (!sweep.kill_fault.empty()) GTEST_SKIP() << sweep.name << " is not yet killable: " << sweep.kill_fault;
  SCOPED_TRACE(sweep.name);
  std::vector<std::string> old_state, new_state;
  long long run_ms = 0;
  if (!CleanRun(sweep, &old_state, &new_state, &run_ms)) return;
  std::mt19937 random(seed);
  // The kills land from the sandbox's start to a little past the clean
  // run's end (a run may take longer than the measured one).
  std::uniform_int_distribution<int> delay(0, static_cast<int>(run_ms + run_ms / 5 + 1));
  int killed = 0;
  for (int kill = 0; kill < kills; ++kill) {
    const int after_ms = delay(random);
    SCOPED_TRACE("SIGKILL after " + std::to_string(after_ms) + " ms (seed " + std::to_string(seed) + ")");
    World world;
    sweep.prepare(world);
    RunOptions options;
    options.kill_after_ms = after_ms;
    RunResult result = sweep.run(world, options);
    ASSERT_FALSE(result.timed_out);
    const std::vector<std::string> state = sweep.state(world);
    if (result.killed) {
      ++killed;
      ASSERT_EQ(state.size(), new_state.size());
      for (size_t i = 0; i < state.size() && !sweep.steps_apart; ++i) {
        // A kill may leave a temporary file; the next run must clear it.
        if (state[i].rfind(kListingHead, 0) == 0) continue;
        for (bool before : {true, false}) {
          const std::string side = MapSide(state[i], before);
          EXPECT_TRUE(side == MapSide(old_state[i], before) || side == MapSide(new_state[i], before))
              << "part " << i << " is neither the old one nor the new one:\n"
              << state[i] << "old:\n" << old_state[i] << "new:\n" << new_state[i];
        }
      }
    } else {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(state, new_state) << "the run ended before the kill, but the result is not the whole new one";
    }
    if (!sweep.appends || state != new_state) ExpectRecovery(sweep, world, new_state);
  }
  std::cout << sweep.name << ": " << killed << " of " << kills << " runs killed (clean run " << run_ms << " ms)\n";
}

std::string MapPart(const std::string& text, const std::vector<std::string>& answers) {
  std::string part = text + kCompiledMark;
  for (const std::string& answer : answers) part += answer + "\n";
  return part;
}

void PrintTo(const ProgramSweep& sweep, std::ostream* out) { *out << sweep.name; }

std::string SweepCaseName(const ::testing::TestParamInfo<ProgramSweep>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace sandbox
}  // namespace orva
