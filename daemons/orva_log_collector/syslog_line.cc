/*
 * Parses Postfix and Dovecot log lines into SyslogLine and renders non-classic lines again in the
 * classic syslog form. ParseSyslogLine tries the yearless classic stamp first and falls back to
 * RFC 3339, then takes the host and the program part. ParseDovecotLine accepts only the classic
 * stamp and takes everything before the first ": " as the program. The helpers advance a shared
 * position through the text and fail on the first character out of place; classic stamps take
 * their year from now in local time, and RFC 3339 stamps are turned into UTC with their offset.
 */
#include "daemons/orva_log_collector/syslog_line.h"

#include <cctype>
#include <cstring>

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly count digits at text[*pos]. -1 when they are not there.
int Digits(const std::string& text, size_t* pos, int count) {
  int value = 0;
  // Example: "0930" with count 2 gives 9 and moves the position by 2.
  for (int i = 0; i < count; ++i, ++*pos) {
    if (*pos >= text.size() || !isdigit(static_cast<unsigned char>(text[*pos]))) return -1;
    value = value * 10 + (text[*pos] - '0');
  }
  return value;
}

bool Expect(const std::string& text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

void SkipFraction(const std::string& text, size_t* pos) {
  if (*pos < text.size() && text[*pos] == '.') {
    ++*pos;
    while (*pos < text.size() && isdigit(static_cast<unsigned char>(text[*pos]))) ++*pos;
  }
}

// "HH:MM:SS" into tm. False when malformed.
bool ClockTime(const std::string& text, size_t* pos, struct tm* tm) {
  tm->tm_hour = Digits(text, pos, 2);
  if (tm->tm_hour < 0 || tm->tm_hour > 23 || !Expect(text, pos, ':')) return false;
  tm->tm_min = Digits(text, pos, 2);
  if (tm->tm_min < 0 || tm->tm_min > 59 || !Expect(text, pos, ':')) return false;
  tm->tm_sec = Digits(text, pos, 2);
  // 60 is allowed for a leap second.
  return tm->tm_sec >= 0 && tm->tm_sec <= 60;
}

// "2026-12-16T20:49:49[.frac](Z|+hh:mm|-hh:mm)". -1 when malformed.
time_t ParseRfc3339Stamp(const std::string& text, size_t* used) {
  size_t pos = 0;
  struct tm tm = {};
  int year = Digits(text, &pos, 4);
  if (year < 1970 || !Expect(text, &pos, '-')) return -1;
  tm.tm_year = year - 1900;
  tm.tm_mon = Digits(text, &pos, 2) - 1;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || !Expect(text, &pos, '-')) return -1;
  tm.tm_mday = Digits(text, &pos, 2);
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || !Expect(text, &pos, 'T')) return -1;
  if (!ClockTime(text, &pos, &tm)) return -1;
  SkipFraction(text, &pos);
  long offset = 0;
  // "Z" means a zero offset, so there is nothing to subtract.
  if (Expect(text, &pos, 'Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos++] == '-' ? -1 : 1;
    int hours = Digits(text, &pos, 2);
    if (hours < 0 || !Expect(text, &pos, ':')) return -1;
    int minutes = Digits(text, &pos, 2);
    if (minutes < 0) return -1;
    // Example: "20:49:49+02:00" gives an offset of 7200, so the result is 18:49:49 UTC.
    offset = sign * (hours * 3600L + minutes * 60L);
  } else {
    return -1;
  }
  *used = pos;
  // timegm reads tm as UTC whatever the local zone is.
  return timegm(&tm) - offset;
}

// "program[pid]: " or "program: " at text[pos]; the message follows.
bool SplitProgram(const std::string& text, size_t pos, SyslogLine* out) {
  size_t colon = text.find(": ", pos);
  // A match at pos would leave an empty program, which is refused.
  if (colon == std::string::npos || colon == pos) return false;
  std::string program = text.substr(pos, colon - pos);
  // A space before ": " means the text is not "program: message", so the line is refused.
  if (program.find(' ') != std::string::npos) return false;
  out->pid.clear();
  if (program.back() == ']') {
    size_t open = program.rfind('[');
    if (open == std::string::npos || open == 0) return false;
    // Example: "postfix/smtpd[1234]" gives pid "1234" and program "postfix/smtpd".
    out->pid = program.substr(open + 1, program.size() - open - 2);
    if (out->pid.empty() || out->pid.find_first_not_of("0123456789") != std::string::npos) return false;
    program.resize(open);
  }
  out->program = program;
  out->message = text.substr(colon + 2);
  return true;
}

}  // namespace

time_t ParseClassicStamp(const std::string& text, time_t now, size_t* used) {
  struct tm tm = {};
  tm.tm_mon = -1;
  for (int i = 0; i < 12; ++i) {
    // Month names are matched by case; a text shorter than three characters matches none.
    if (text.compare(0, 3, kMonths[i]) == 0) tm.tm_mon = i;
  }
  size_t pos = 3;
  if (tm.tm_mon < 0 || !Expect(text, &pos, ' ')) return -1;
  // Example: "Dec  6 ..." has two spaces before a one-digit day.
  if (pos < text.size() && text[pos] == ' ') ++pos;  // " 6" as syslog pads the day
  size_t day_start = pos;
  // At most two digits are read; a day with no digits stays 0 and fails the range check.
  while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos])) && pos - day_start < 2) {
    tm.tm_mday = tm.tm_mday * 10 + (text[pos++] - '0');
  }
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || !Expect(text, &pos, ' ')) return -1;
  if (!ClockTime(text, &pos, &tm)) return -1;
  SkipFraction(text, &pos);
  struct tm today;
  localtime_r(&now, &today);
  tm.tm_year = today.tm_year;
  // -1 lets mktime choose daylight saving time for that date.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  // Example: at 00:10 on 1 January 2027, "Dec 31 23:59:59" first gives 31 December 2027, which is
  // far ahead, so it becomes 31 December 2026.
  if (t > now + 86400) {
    tm.tm_year -= 1;
    tm.tm_isdst = -1;
    t = mktime(&tm);
  }
  *used = pos;
  return t;
}

bool ParseSyslogLine(const std::string& line, time_t now, SyslogLine* out) {
  size_t used = 0;
  out->classic = true;
  // The classic stamp is tried first, and classic records which form matched, for ClassicForm.
  out->time = ParseClassicStamp(line, now, &used);
  if (out->time < 0) {
    out->classic = false;
    out->time = ParseRfc3339Stamp(line, &used);
  }
  if (out->time < 0 || used >= line.size() || line[used] != ' ') return false;
  size_t host_end = line.find(' ', used + 1);
  // Two spaces after the stamp would leave an empty host, which is refused.
  if (host_end == std::string::npos || host_end == used + 1) return false;
  out->host = line.substr(used + 1, host_end - used - 1);
  return SplitProgram(line, host_end + 1, out);
}

bool ParseDovecotLine(const std::string& line, time_t now, SyslogLine* out) {
  size_t used = 0;
  out->classic = true;
  out->time = ParseClassicStamp(line, now, &used);
  // Only the classic stamp is accepted here; an RFC 3339 stamp fails.
  if (out->time < 0 || used >= line.size() || line[used] != ' ') return false;
  out->host.clear();
  size_t colon = line.find(": ", used + 1);
  if (colon == std::string::npos || colon == used + 1) return false;
  // The program is everything before the first ": ", so "imap(alice)<12><sess>" stays whole and
  // the pid stays empty.
  out->program = line.substr(used + 1, colon - used - 1);
  out->pid.clear();
  out->message = line.substr(colon + 2);
  return true;
}

std::string ClassicForm(const std::string& line, const SyslogLine& parsed) {
  // A classic line is returned byte for byte, its fraction of seconds included.
  if (parsed.classic) return line;
  struct tm tm;
  localtime_r(&parsed.time, &tm);
  char stamp[32];
  // %e pads a one-digit day with a space, as the classic stamps do.
  strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
  std::string text = std::string(stamp) + " " + parsed.host + " " + parsed.program;
  if (!parsed.pid.empty()) text += "[" + parsed.pid + "]";
  return text + ": " + parsed.message;
}
