/*
 * Writes the mail service's log lines to syslog, or to a sink that a test installs.
 */
#include "common/mailsvc/maillog.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include "mailsvc/testing.h"

namespace {
// A function-local static, so the sink exists whenever maillog first runs.
std::function<void(int, const std::string&)>& Sink() {
  static std::function<void(int, const std::string&)> sink;
  return sink;
}
}  // namespace

void mailsvc::testing::SetMaillogSink(std::function<void(int, const std::string&)> sink) {
  Sink() = std::move(sink);
}

void maillog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (Sink()) {
    char line[4096];
    // Longer lines are cut to 4095 bytes.
    vsnprintf(line, sizeof(line), format, args);
    Sink()(level, line);
  } else {
    // openlog is not called: glibc takes the program name as the identity.
    vsyslog(LOG_MAIL | (level == 3 ? LOG_ERR : LOG_INFO), format, args);
  }
  va_end(args);
}
