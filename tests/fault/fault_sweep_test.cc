// The fault sweeps of the default run, one case per swept program: the first
// calls of each kind (ProgramSweep::first_calls), where the programs create,
// write, sync and rename their files; and a few kills at seeded random
// moments.
#include <gtest/gtest.h>

#include "tests/fault/fault_sweep.h"

namespace {

using namespace orva::sandbox;

class FaultSweep : public ::testing::TestWithParam<ProgramSweep> {};

TEST_P(FaultSweep, FirstCalls) { RunSweep(GetParam(), GetParam().first_calls); }

TEST_P(FaultSweep, FewKills) { RunKillSweep(GetParam(), 3, 20261216); }

INSTANTIATE_TEST_SUITE_P(Programs, FaultSweep, ::testing::ValuesIn(SweptPrograms()), SweepCaseName);

}  // namespace
