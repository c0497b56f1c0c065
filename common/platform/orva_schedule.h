// The appliance scheduler: one crontab line per command line.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// A scheduled job, 1048 bytes. Unused fields are zero.
typedef struct ORVA_SCHEDULE {
  int32_t week_days;   // bit 0 Sunday ... bit 6 Saturday; 127 every day
  int32_t hour;        // 0-23
  int32_t minute;      // 0-59
  int32_t reserved[3]; // must be zero
  char command[1024];  // the command line, NUL-terminated
} ORVA_SCHEDULE;
static_assert(sizeof(ORVA_SCHEDULE) == 1048, "scheduler record layout");
static_assert(offsetof(ORVA_SCHEDULE, command) == 24, "scheduler record layout");

// Adds the job, run as the user with id `run_as` (0: root), replacing the line
// of the same command line. The command may not hold a line break or "%".
// 0, negative on failure.
int ORVAScheduleSet(const ORVA_SCHEDULE* record, uid_t run_as);
// Removes the line of `command`; a command without a line is no error.
// 0, negative on failure.
int ORVAScheduleRemove(const char* command);
