// The content scanner's worker count for a machine's memory.
#pragma once

// total_ram units of mem_unit bytes (as sysinfo gives them): the memory in
// MiB (taken as a signed 32-bit number) divided by 1024, plus 1, at most 10.
int ScannerWorkerCount(unsigned long total_ram, unsigned int mem_unit);
