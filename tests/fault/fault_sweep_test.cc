// The fault sweeps of the default run: the first calls of each kind, where
// the programs create, write, sync and rename their files.
#include <gtest/gtest.h>

#include "tests/fault/fault_sweep.h"

namespace {

using namespace orva::sandbox;

TEST(FaultSweep, FirstCalls) {
  for (const ProgramSweep& sweep : SweptPrograms()) RunSweep(sweep, 3);
}

}  // namespace
