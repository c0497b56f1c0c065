/*
 * Converts total memory to MiB, then counts one worker per whole GiB plus one, capped at 10.
 */
#include "tools/orva_scanner_procs/worker_count.h"

#include <cstdint>

namespace {
constexpr int kMaxWorkers = 10;
}  // namespace

int ScannerWorkerCount(unsigned long total_ram, unsigned int mem_unit) {
  int mib = static_cast<int32_t>((static_cast<uint64_t>(total_ram) * mem_unit) >> 20);
  int workers = mib / 1024 + 1;
  return workers > kMaxWorkers ? kMaxWorkers : workers;
}
