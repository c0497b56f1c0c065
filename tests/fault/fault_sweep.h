// A fault sweep over one program (docs/faults.md): for each kind of call, the
// program runs once with its 1st call of that kind failing, once with its 2nd,
// and so on until a run makes no more calls of the kind. After each run the
// files the program replaces must be the old ones or the whole new ones (no
// temporary file left: each file on its own, as a reader sees it), a run that
// failed must exit with a failure status and
// log an error line, a run that exits 0 must have made the whole new result,
// and the next run without a fault must make the result of a clean run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {

struct ProgramSweep {
  std::string name;
  // The kinds of call failed in turn ("write", "fsync", ...: InjectedFault).
  std::vector<std::string> calls;
  // Makes a fresh world ready for the run: the old result in place and the
  // inputs of a new, different one.
  std::function<void(World&)> prepare;
  // Runs the program with options (the fault among them).
  std::function<RunResult(const World&, const RunOptions&)> run;
  // The result, one text for each thing a reader sees whole: a file the
  // program replaces, or a map's text with what postmap -q answers from its
  // compiled form, a database's rows and its integrity check; and the
  // listing of each folder they are in (so a temporary file left behind
  // shows). Each part must be its old or its new text on its own.
  std::function<std::vector<std::string>(const World&)> state;
  // The program's documented exit status is 0 even when a step failed (the
  // failure is logged): a run that exits 0 after a failed call may have left
  // the old result, which it must then have logged. Each row that sets it
  // says why.
  bool failure_exits_zero = false;
  // The program appends what it is given (a log import): once a failed or
  // killed run has made the whole new result, a run again would append the
  // same again, so the next run is made only after a run that left the old
  // result.
  bool appends = false;
  // The program makes its result in documented steps, each committed whole
  // on its own, and goes on past a failed one (an upgrade's phases): a
  // failed or killed run may leave some steps done, so its parts are not
  // held to old or new; the next run must still finish the whole new result.
  bool steps_apart = false;
  // How many first calls of each kind the default run sweeps.
  int first_calls = 1;
  // Not yet killable: why a kill still breaks the program's result (an open
  // fault, listed in docs/faults.md). The kill tests skip the row, saying so.
  std::string kill_fault = {};
};

// A map's part of a result: its text, then what its compiled form answers.
// A failed run must leave both old or both new; a kill may come between the
// text's replacement and the compilation (two files, each replaced whole,
// and the next run compiles again), so the kill test checks each side alone.
std::string MapPart(const std::string& text, const std::vector<std::string>& answers);

// Sweeps each kind of sweep.calls, failing the calls with EIO and ENOSPC by
// turns; with max_nth > 0 only the first max_nth calls of each kind. Reports
// GoogleTest failures; the runs made, per kind, are printed. With the
// environment variable ORVA_FAULT_SWEEP set, only a program whose sweep name
// holds its text is swept.
void RunSweep(const ProgramSweep& sweep, int max_nth = 0);

// Kills the program with SIGKILL kills times, each at a random moment of its
// run (the delays, from a generator seeded with seed, spread evenly over the
// time a run without a kill takes), each in a fresh world. After each kill
// every file it replaces must be the old or the whole new one (a folder's
// listing may show a temporary file the kill left), and the next run without
// a kill must exit 0 and make the whole new result: the temporary file gone
// too. A run the kill came too late for must have made the new result.
void RunKillSweep(const ProgramSweep& sweep, int kills, unsigned seed);

// The entries of a folder (a sandbox path), one a line in name order, after
// a first line naming the folder ("listing of FOLDER").
std::string Listing(const World& world, const std::string& folder);

// A row as test output shows it: its name.
void PrintTo(const ProgramSweep& sweep, std::ostream* out);

// The swept programs, in the order they are swept (swept_programs.cc).
std::vector<ProgramSweep> SweptPrograms();

// A test case's name for a row: its name with every character other than a
// letter or digit made "_" ("orva_store_tool --syncFile" gives
// "orva_store_tool___syncFile").
std::string SweepCaseName(const ::testing::TestParamInfo<ProgramSweep>& info);

}  // namespace sandbox
}  // namespace orva
