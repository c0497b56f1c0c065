#include "tools/orva_scanner_procs/worker_count.h"

#include <gtest/gtest.h>

namespace {

constexpr unsigned long kMiB = 1024 * 1024;
constexpr unsigned long kGiB = 1024 * kMiB;

TEST(ScannerWorkerCount, OnePerWholeGiBPlusOneAtMostTen) {
  struct Case {
    unsigned long total_ram;
    unsigned int mem_unit;
    int workers;
  } cases[] = {
      {kGiB - 1, 1, 1},         // just under 1 GiB
      {kGiB, 1, 2},             // exactly 1 GiB
      {2 * kGiB, 1, 3},         //
      {4 * kGiB, 1, 5},         //
      {8 * kGiB - kMiB, 1, 8},  // a MiB short of 8 GiB: whole GiB only
      {8 * kGiB, 1, 9},         //
      {9 * kGiB, 1, 10},        //
      {64 * kGiB, 1, 10},       // capped
      {kGiB, 4096, 10},         // memory counted in units: 4 TiB, capped
      {2 * kGiB / 4096, 4096, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total_ram) + " x " + std::to_string(c.mem_unit));
    EXPECT_EQ(ScannerWorkerCount(c.total_ram, c.mem_unit), c.workers);
  }
}

}  // namespace
