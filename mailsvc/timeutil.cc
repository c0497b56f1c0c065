#include "common/mailsvc/timeutil.h"

#include "common/log_line.h"

namespace {
// Seconds east of UTC of local time at t.
long LocalOffset(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}
}  // namespace

time_t getRoundTime(time_t t, long interval) {
  if (interval < 1) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot round to an interval of %ld seconds", interval);
    return t;
  }
  // Round on the local clock, then map back with the offset in force at the
  // result (which differs from t's when daylight saving time changed between).
  long offset = LocalOffset(t);
  time_t local = t + offset;
  time_t local_floor = local - ((local % interval) + interval) % interval;
  time_t result = local_floor - offset;
  long result_offset = LocalOffset(result);
  if (result_offset != offset) result = local_floor - result_offset;
  return result;
}
