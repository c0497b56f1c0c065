// Scheduler entries live in "<state root>/crontab" in the system crontab form
// ("minute hour day month weekdays user command"), so that cron reads the
// file when it is linked into /etc/cron.d.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/orva_schedule.h"
#include "platform/file_replace.h"
#include "platform/state_root.h"

namespace {

// One bit per week day, bit n for day n as cron numbers them (0 to 6); all seven bits set is
// written as "*".
constexpr int kEveryDay = 0x7f;

// Reads the crontab's lines; a missing file has none. 0, negative on failure.
int ReadLines(const std::string& path, std::vector<std::string>* lines) {
  // Cleared first, so a missing crontab gives an empty list and the first Set creates the file.
  lines->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No crontab yet is not an error: there are simply no lines to keep.
    if (errno == ENOENT) return 0;
    int error_number = errno;
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "read %s failed, %s", path.c_str(), strerror(error_number));
    return -1;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got == 0) break;
    // A read interrupted by a signal is retried; other read errors drop what was read and report
    // failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error_number = errno;
      close(fd);
      OLIBC_ERR_SET_ERRNO(error_number);
      MAILLOG(LOG_ERROR_LEVEL, "read %s failed, %s", path.c_str(), strerror(error_number));
      return -1;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  // Splits on '\n' without keeping it. "a\n\nb\n" gives "a", "" and "b", with no empty line after
  // the final newline, since the loop stops at text.size().
  for (std::string::size_type line = 0; line < text.size();) {
    std::string::size_type end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    lines->push_back(text.substr(line, end - line));
    line = end + 1;
  }
  return 0;
}

// The command of a crontab entry: what follows the six fields; "" for a
// comment, a blank line or an environment setting.
std::string CommandOf(const std::string& line) {
  // Skips leading blanks, then six blank-separated fields. For "5 1 * * * root /usr/bin/other
  // --job" it returns "/usr/bin/other --job"; "SHELL=/bin/sh" has no blank, so it returns "".
  std::string::size_type at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] == '#') return "";
  for (int field = 0; field < 6; ++field) {
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  // The whole remainder, trailing blanks included, is the command, and Rewrite matches it exactly:
  // "/usr/bin/other" does not match "/usr/bin/other --job".
  return line.substr(at);
}

// Rewrites the crontab without the lines of `command`, then with `added`
// (when not empty) at the end.
int Rewrite(const std::string& command, const std::string& added) {
  if (orva_platform::EnsureStateRoot() < 0) return -1;
  std::string path = orva_platform::StatePath("crontab");
  std::vector<std::string> lines;
  if (ReadLines(path, &lines) < 0) return -1;
  std::string text;
  for (const std::string& line : lines) {
    // Every line with the same command is dropped, duplicates too. Comments and settings yield ""
    // and a valid command is never empty, so they are always kept.
    if (CommandOf(line) != command) text += line + "\n";
  }
  text += added;
  orva_platform::ReplaceOptions options;
  if (orva_platform::ReplaceFileContents(path.c_str(), text, options) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "rewrite of the scheduler entries failed");
    return -1;
  }
  return 0;
}

// length < size means a NUL lies inside the buffer. '\n' and '\r' would split the entry into more
// lines, and cron treats '%' in a command as a line break.
bool ValidCommand(const char* command, size_t size) {
  size_t length = strnlen(command, size);
  return length > 0 && length < size && !strpbrk(command, "\n\r%");
}

// Lists the set bits as days: 0x22 has bits 1 and 5, giving "1,5".
std::string WeekDaysField(int week_days) {
  if (week_days == kEveryDay) return "*";
  std::string field;
  for (int day = 0; day < 7; ++day) {
    if (!(week_days & (1 << day))) continue;
    if (!field.empty()) field += ",";
    field += std::to_string(day);
  }
  return field;
}

}  // namespace

int ORVAScheduleSet(const ORVA_SCHEDULE* record, uid_t run_as) {
  // Every field is checked before the crontab is touched, so a bad record changes nothing; the
  // reserved fields must be zero.
  if (!record || record->week_days <= 0 || record->week_days > kEveryDay || record->hour < 0 ||
      record->hour > 23 || record->minute < 0 || record->minute > 59 || record->reserved[0] ||
      record->reserved[1] || record->reserved[2] ||
      !ValidCommand(record->command, sizeof(record->command))) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    MAILLOG(LOG_ERROR_LEVEL, "schedule: bad record");
    return -1;
  }
  struct passwd entry;
  struct passwd* user = nullptr;
  std::vector<char> storage(4096);
  // Either a lookup error or no entry for the uid counts as OLIBC_ERR_NOT_FOUND; a name that does
  // not fit the 4096-byte buffer fails here too.
  if (getpwuid_r(run_as, &entry, storage.data(), storage.size(), &user) != 0 || !user) {
    OLIBC_ERR_SET(OLIBC_ERR_NOT_FOUND);
    MAILLOG(LOG_ERROR_LEVEL, "schedule: no user has id %u", static_cast<unsigned>(run_as));
    return -1;
  }
  std::string command = record->command;
  // Day of month and month are always "*"; the user column takes the account's name, not its uid.
  std::string line = std::to_string(record->minute) + " " + std::to_string(record->hour) + " * * " +
                     WeekDaysField(record->week_days) + " " + user->pw_name + " " + command + "\n";
  // Rewrite first drops any entry with this command, so setting a command again replaces its
  // entry, which moves to the end of the file.
  return Rewrite(command, line);
}

int ORVAScheduleRemove(const char* command) {
  // The length + 1 passed as the size always leaves room for the NUL, so only an empty command or
  // one containing '\n', '\r' or '%' is rejected.
  if (!command || !ValidCommand(command, strlen(command) + 1)) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    MAILLOG(LOG_ERROR_LEVEL, "unschedule: bad command line");
    return -1;
  }
  return Rewrite(command, "");
}
