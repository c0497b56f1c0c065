// The regeneration routines of orva_maild and the debug switch they share
// with the event loop (main.cc). They run from the loop, one at a time, and
// keep no state between runs.
#pragma once

#include "common/log_line.h"

namespace maild {
// Set by -d: the debug traces are written only then.
extern bool debug_mode;
}  // namespace maild

// A debug trace: written at level 3, only in debug mode.
#define MAILD_DEBUG(fmt, ...)                                   \
  do {                                                          \
    if (::maild::debug_mode) MAILLOG(LOG_ERROR_LEVEL, fmt, ##__VA_ARGS__); \
  } while (0)

// 30 s after the last SIGHUP: regenerates the aliases of a directory-service
// account type (waiting, by sending this process SIGHUP again, while the
// platform rebuilds its directory caches), then RefreshDerivedData.
// Failures are logged; nothing is returned.
void RegenerateAfterHup();

// Every 10800 s and after RegenerateAfterHup: the valid-user list, the local
// recipients of a Windows domain, personal policies and the IMAP group cache.
// Failures are logged.
void RefreshDerivedData();

// Every 21600 s: loads the platform's quota library and refreshes the quota
// usage of every user of the account type who has a mail store. Failures are
// logged (a missing library at system-log priority 7).
void RefreshQuotaUsage();
