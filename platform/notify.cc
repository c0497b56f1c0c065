/*
 * Delivers a notification named by a tag. The tag is validated, and a filter file that lists muted
 * tags one per line is checked first. The placeholder map is then collected, the text template at
 * texts_dir/tag is read (or the tag itself is used as the text), its placeholders are replaced in
 * a single pass, and one compact JSON record with the time, tag, placeholders and text is appended
 * to notifications.log under the state root. Each failure sets an OLIBC error code and logs the
 * tag, the step and any system error text.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "common/platform/orva_notify.h"
#include "platform/state_root.h"

namespace {

// This caps both the filter file and the text file at 64 KiB; anything larger fails with EFBIG.
constexpr size_t kMaxTextSize = 64 * 1024;

// Tags name files in the texts folder: no path separators, no dots.
bool ValidTag(const char* tag) {
  // Because the tag becomes a file name under texts_dir, only 1 to 255 letters, digits, '_' and
  // '-' are allowed, which rules out "/", "." and spaces.
  size_t length = strlen(tag);
  return length > 0 && length <= 255 &&
         strspn(tag, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") == length;
}

// Reads a small text file. 0 with `text` filled; ENOENT for a missing file;
// another errno value on failure (EFBIG when the file is too big).
int ReadText(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  text->clear();
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    // The size is checked before appending, so a file of exactly 64 KiB is accepted and one more
    // byte fails.
    if (got < 0 || text->size() + static_cast<size_t>(got) > kMaxTextSize) {
      int error_number = got < 0 ? errno : EFBIG;
      close(fd);
      return error_number;
    }
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return 0;
}

// Whether `tag` is listed in the filter text.
bool Filtered(const std::string& filter, const std::string& tag) {
  for (std::string::size_type line = 0; line < filter.size();) {
    std::string::size_type end = filter.find('\n', line);
    if (end == std::string::npos) end = filter.size();
    std::string entry = filter.substr(line, end - line);
    // Spaces, tabs and CR are trimmed from both ends, so "  TAG \r" matches "TAG"; a blank line
    // leaves first as npos and is skipped.
    std::string::size_type first = entry.find_first_not_of(" \t\r");
    std::string::size_type last = entry.find_last_not_of(" \t\r");
    // The trimmed line must equal the whole tag, so a line "BREVANT_SERVER" does not mute the
    // longer "BREVANT_SERVER_DOMAIN_LEAVE".
    if (first != std::string::npos && entry[first] != '#' &&
        entry.compare(first, last - first + 1, tag) == 0) {
      return true;
    }
    line = end + 1;
  }
  return false;
}

// Replaces every placeholder key in one left-to-right pass, so a value is
// never searched for further placeholders. At one position the longest key
// wins.
std::string Render(const std::string& text, const std::vector<std::pair<std::string, std::string>>& map) {
  std::string rendered;
  for (std::string::size_type at = 0; at < text.size();) {
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& entry : map) {
      // Empty keys are skipped, because a match of length 0 would never advance the scan. With
      // keys "%A" and "%AB", text "%AB" takes "%AB"; with keys of equal length, the first one in
      // the map wins.
      if (!entry.first.empty() && text.compare(at, entry.first.size(), entry.first) == 0 &&
          (!best || entry.first.size() > best->first.size())) {
        best = &entry;
      }
    }
    if (best) {
      rendered += best->second;
      at += best->first.size();
    } else {
      // No key matches at this position, so one character is copied and the scan moves on.
      rendered += text[at++];
    }
  }
  return rendered;
}

// Sets the code, logs ", strerror" only when an errno value is given, and returns -1 so callers
// can return its result directly.
int Fail(int code, const char* tag, const char* what, int error_number) {
  OLIBC_ERR_SET(code);
  MAILLOG(LOG_ERROR_LEVEL, "notification %s: %s%s%s", tag, what, error_number ? ", " : "",
          error_number ? strerror(error_number) : "");
  return -1;
}

// Appends `line` to the notification log in one write, so that concurrent
// senders never interleave inside a line.
int AppendToLog(const std::string& line, const char* tag) {
  // A failure to prepare the state root is returned as it is, with no log line here.
  if (orva_platform::EnsureStateRoot() < 0) return -1;
  std::string path = orva_platform::StatePath("notifications.log");
  // O_APPEND puts every write at the current end even with several writers; O_NOFOLLOW refuses a
  // link at the log's path; a new log is created with mode 0644.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  if (fd < 0) {
    int error_number = errno;
    return Fail(OLIBCErrFromErrno(error_number), tag, "open of the notification log failed",
                error_number);
  }
  ssize_t written;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  // errno is saved before close can change it.
  int error_number = errno;
  close(fd);
  // A negative result maps the saved errno; a short write counts as OLIBC_ERR_NO_SPACE and logs no
  // errno text.
  if (written != static_cast<ssize_t>(line.size())) {
    // A short append cannot be completed without splitting the line.
    return Fail(written < 0 ? OLIBCErrFromErrno(error_number) : OLIBC_ERR_NO_SPACE, tag,
                "append to the notification log failed", written < 0 ? error_number : 0);
  }
  return 0;
}

}  // namespace

int ORVASysNotifySendNotificationCustomized(const char* tag, const char* texts_dir,
                                            const char* filter_file,
                                            const OLIBC_SZHASH* placeholders, int flags) {
  // The tag is checked for null before ValidTag reads it, and the log line uses "(null)" in its
  // place.
  if (!tag || !ValidTag(tag) || !texts_dir || !filter_file || flags != 0) {
    return Fail(OLIBC_ERR_INVALID, tag ? tag : "(null)", "bad tag or arguments", 0);
  }
  std::string filter;
  int error_number = ReadText(filter_file, &filter);
  // A missing filter file means nothing is muted; a filter file that exists but cannot be read,
  // such as a folder, stops the send.
  if (error_number != 0 && error_number != ENOENT) {
    return Fail(OLIBCErrFromErrno(error_number), tag, "filter file unreadable", error_number);
  }
  // A muted tag counts as success with nothing written, and only a note is logged.
  if (error_number == 0 && Filtered(filter, tag)) {
    MAILLOG(LOG_NOTE_LEVEL, "notification %s filtered out", tag);
    return 0;
  }

  std::vector<std::pair<std::string, std::string>> map;
  Json::Value json_placeholders(Json::objectValue);
  // Only slots for which OLIBCSzHashSlotGet returns 1 are used; each pair goes both into the
  // render map and into the JSON record.
  for (int slot = 0; slot < OLIBCSzHashSlotCount(placeholders); ++slot) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (OLIBCSzHashSlotGet(placeholders, slot, &key, &value) == 1) {
      map.emplace_back(key, value);
      json_placeholders[key] = value;
    }
  }

  std::string text;
  error_number = ReadText(std::string(texts_dir) + "/" + tag, &text);
  if (error_number == ENOENT) {
    // This fallback text is not rendered, so the record's text is the bare tag.
    text = tag;  // a tag without a text is still delivered
  } else if (error_number != 0) {
    return Fail(OLIBCErrFromErrno(error_number), tag, "text unreadable", error_number);
  } else {
    // One trailing line break is dropped before rendering, so the template's final newline never
    // reaches the record.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    text = Render(text, map);
  }

  Json::Value record(Json::objectValue);
  // Seconds since the epoch, taken when the record is built.
  record["time"] = static_cast<Json::Int64>(time(nullptr));
  record["tag"] = tag;
  record["placeholders"] = json_placeholders;
  record["text"] = text;
  Json::StreamWriterBuilder writer;
  // An empty indentation makes the writer emit the record compactly, and JSON strings escape line
  // breaks, so with the appended "\n" each record occupies exactly one log line.
  writer["indentation"] = "";
  if (AppendToLog(Json::writeString(writer, record) + "\n", tag) < 0) return -1;
  // The note is logged only after the append has succeeded.
  MAILLOG(LOG_NOTE_LEVEL, "notification %s: %s", tag, text.c_str());
  return 0;
}
