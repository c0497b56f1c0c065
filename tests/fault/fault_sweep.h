// A fault sweep over one program (docs/faults.md): for each kind of call, the
// program runs once with its 1st call of that kind failing, once with its 2nd,
// and so on until a run makes no more calls of the kind. After each run the
// files the program replaces must be the old ones or the whole new ones (no
// temporary file left: each file on its own, as a reader sees it), a run that
// failed must exit with a failure status and
// log an error line, a run that exits 0 must have made the whole new result,
// and the next run without a fault must make the result of a clean run.
#pragma once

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
};

// Sweeps each kind of sweep.calls, failing the calls with EIO and ENOSPC by
// turns; with max_nth > 0 only the first max_nth calls of each kind. Reports
// GoogleTest failures; the runs made, per kind, are printed. With the
// environment variable ORVA_FAULT_SWEEP set, only a program whose sweep name
// holds its text is swept.
void RunSweep(const ProgramSweep& sweep, int max_nth = 0);

// The entries of a folder (a sandbox path), one a line in name order.
std::string Listing(const World& world, const std::string& folder);

// The swept programs, in the order they are swept (swept_programs.cc).
std::vector<ProgramSweep> SweptPrograms();

}  // namespace sandbox
}  // namespace orva
