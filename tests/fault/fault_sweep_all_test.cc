// The whole fault sweeps (label "faults"): every call of each kind, until a
// run makes no more.
#include <gtest/gtest.h>

#include "tests/fault/fault_sweep.h"

namespace {

using namespace orva::sandbox;

TEST(FaultSweepAll, EveryCall) {
  for (const ProgramSweep& sweep : SweptPrograms()) RunSweep(sweep);
}

}  // namespace
