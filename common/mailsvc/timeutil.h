// Time helpers of the mail service.
#pragma once

#include <ctime>

// Rounds t down to a multiple of interval seconds counted in local time
// (TZ): with 86400 this is the local midnight that starts t's day, also on
// days that daylight saving time makes 23 or 25 hours long. An interval
// below 1 gives t unchanged (logged).
time_t getRoundTime(time_t t, long interval);
