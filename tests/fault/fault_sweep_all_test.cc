// The whole fault sweeps (label "faults"), one case per swept program: every
// call of each kind, until a run makes no more; and 30 kills at seeded random
// moments (ORVA_KILL_SEED picks another seed).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/fault/fault_sweep.h"

namespace {

using namespace orva::sandbox;

class FaultSweepAll : public ::testing::TestWithParam<ProgramSweep> {};

TEST_P(FaultSweepAll, EveryCall) { RunSweep(GetParam()); }

TEST_P(FaultSweepAll, ThirtyKills) {
  const char* seed = std::getenv("ORVA_KILL_SEED");
  RunKillSweep(GetParam(), 30, seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultSweepAll, ::testing::ValuesIn(SweptPrograms()), SweepCaseName);

}  // namespace
