/*
 * Reads and writes "key = value" settings in plain text configuration files. Both entry points
 * read the whole file into memory, then FindKey scans it line by line and uses ValueStart to
 * locate the first line that is not a comment and holds the key. Reading copies that value into
 * the caller's buffer. Writing formats a new line with the caller's format, either replaces the
 * found line while keeping its indentation or appends the new line, and then writes the whole text
 * back through ReplaceFileContents. Every failure sets an OLIBC error code, and most failures also
 * log a line.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_file.h"
#include "platform/file_replace.h"

namespace {

// Reads a whole file. 0, or the errno value.
int ReadWholeFile(const char* path, std::string* text) {
  // O_CLOEXEC keeps the descriptor from leaking into programs that other threads exec while the
  // file is open.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  text->clear();
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got == 0) break;
    if (got < 0) {
      // A read interrupted by a signal is retried, so a signal alone never fails the call.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      int error_number = errno;
      close(fd);
      return error_number;
    }
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where a line of `text` starting at `line` holds `key`: the position of the
// value (after "=" and at most one blank), or npos when the line is a comment
// or holds another key.
std::string::size_type ValueStart(const std::string& text, std::string::size_type line,
                                  std::string::size_type line_end, const std::string& key) {
  // Skips leading blanks, rejects blank and comment lines, matches the key, skips blanks before
  // "=", then skips one blank after it. For "  mail_plugins\t=  quota " the value starts at "
  // quota ".
  std::string::size_type at = line;
  while (at < line_end && IsBlank(text[at])) ++at;
  if (at == line_end || text[at] == '#' || text[at] == ';') return std::string::npos;
  // This is a prefix comparison, so a longer key such as "mail_plugins_extra" passes here; the '='
  // check below then rejects it because '_' follows the key.
  if (text.compare(at, key.size(), key) != 0) return std::string::npos;
  at += key.size();
  while (at < line_end && IsBlank(text[at])) ++at;
  if (at == line_end || text[at] != '=') return std::string::npos;
  ++at;
  // Only one blank is dropped, so any further leading blanks and all trailing blanks remain part
  // of the value. This lets a value written as "%s= %s" read back unchanged.
  if (at < line_end && IsBlank(text[at])) ++at;
  return at;
}

struct KeyLine {
  std::string::size_type line = std::string::npos;   // start of the line
  std::string::size_type value = std::string::npos;  // start of the value
  std::string::size_type end = std::string::npos;    // the line break, or the text's end
};

// The first line of `text` that holds `key`; line is npos when none does.
KeyLine FindKey(const std::string& text, const std::string& key) {
  KeyLine found;
  // Each pass takes one line up to its '\n'. A last line with no line break ends at text.size(),
  // so the step past it leaves the loop.
  for (std::string::size_type line = 0; line < text.size();) {
    std::string::size_type end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    std::string::size_type value = ValueStart(text, line, end, key);
    if (value != std::string::npos) {
      found.line = line;
      found.value = value;
      found.end = end;
      return found;
    }
    line = end + 1;
  }
  return found;
}

// A line format holds "%s" twice and otherwise only "%%".
bool ValidLineFormat(const char* format) {
  int strings = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    // After a '%', a terminating NUL is neither 's' nor '%', so a trailing lone '%' is rejected
    // and the scan never reads past the end. "%s= %s\n" passes; "%s= %d\n" and "%s %s %s" fail.
    ++p;
    if (*p == 's') {
      ++strings;
    } else if (*p != '%') {
      return false;
    }
  }
  return strings == 2;
}

}  // namespace

// Returns -1 on error, 0 with an empty buffer when no line holds the key, and 1 with the value
// copied.
int OLIBCFileGetKeyValue(const char* file, const char* key, char* buffer, int size, int flags) {
  if (!file || !key || !*key || !buffer || size <= 0 || flags != 0) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    MAILLOG(LOG_ERROR_LEVEL, "get key value: bad arguments");
    return -1;
  }
  // The buffer is emptied before anything can fail, so callers never see stale contents after a
  // failure.
  buffer[0] = '\0';
  std::string text;
  int error_number = ReadWholeFile(file, &text);
  if (error_number != 0) {
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "read %s failed, %s", file, strerror(error_number));
    return -1;
  }
  KeyLine found = FindKey(text, key);
  if (found.line == std::string::npos) return 0;
  std::string::size_type end = found.end;
  // A CRLF line keeps its '\r' out of the value, so "mail_plugins=\r\n" gives "". The guard keeps
  // a line with no value from stepping back before the value's start.
  if (end > found.value && text[end - 1] == '\r') --end;
  std::string::size_type length = end - found.value;
  // The NUL terminator needs a byte of its own: with size 8, a 7-byte value fits and an 8-byte
  // value fails with OLIBC_ERR_TOO_SMALL.
  if (length >= static_cast<std::string::size_type>(size)) {
    OLIBC_ERR_SET(OLIBC_ERR_TOO_SMALL);
    MAILLOG(LOG_ERROR_LEVEL, "value of %s in %s: %zu bytes do not fit %d", key, file, length, size);
    return -1;
  }
  memcpy(buffer, text.data() + found.value, length);
  buffer[length] = '\0';
  return 1;
}

int OLIBCFileSetKeyValue(const char* file, const char* key, const char* value,
                         const char* line_format) {
  // A key holding '=' or a line break, or a value holding a line break, could add lines or keys to
  // the file, so such input is refused before the file is touched.
  if (!file || !key || !*key || !value || !line_format || strpbrk(key, "=\n\r") ||
      strpbrk(value, "\n\r") || !ValidLineFormat(line_format)) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    MAILLOG(LOG_ERROR_LEVEL, "set key value in %s: bad key, value or line format",
            file ? file : "(null)");
    return -1;
  }
  std::string text;
  int error_number = ReadWholeFile(file, &text);
  // A missing file counts as empty, so the first write creates the file; any other read failure
  // stops the write and leaves the file as it was.
  if (error_number != 0 && error_number != ENOENT) {
    OLIBC_ERR_SET_ERRNO(error_number);
    MAILLOG(LOG_ERROR_LEVEL, "read %s failed, %s", file, strerror(error_number));
    return -1;
  }
  // The first call only measures the formatted line. The buffer gets one extra byte for the NUL,
  // which the resize then drops.
  int length = snprintf(nullptr, 0, line_format, key, value);
  std::string line(static_cast<size_t>(length) + 1, '\0');
  snprintf(&line[0], line.size(), line_format, key, value);
  line.resize(static_cast<size_t>(length));

  KeyLine found = FindKey(text, key);
  if (found.line == std::string::npos) {
    // A final line with no line break gets one first, so "last = 1" becomes "last = 1\nMax
    // Children = 7\n" rather than the two lines merging.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line;
  } else {
    // Keep the old line's indentation (settings inside a block); the format
    // brings its own line break.
    std::string::size_type indent = found.line;
    while (indent < found.end && IsBlank(text[indent])) ++indent;
    // The old line's break is replaced along with the line, because the format supplies its own; a
    // final line with no break is replaced up to the end of the text.
    std::string::size_type replaced_end = found.end < text.size() ? found.end + 1 : found.end;
    text.replace(indent, replaced_end - indent, line);
  }
  orva_platform::ReplaceOptions options;
  // No error code is set here; callers see whatever code ReplaceFileContents recorded.
  if (orva_platform::ReplaceFileContents(file, text, options) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "set %s in %s failed", key, file);
    return -1;
  }
  return 0;
}
