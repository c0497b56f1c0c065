/*
 * Follows one log file by path across truncation and rotation. It reads whole lines from a byte
 * offset with pread, and offset_ advances only past what has been returned. ReadLines compares the
 * inode and device the path now names with the open descriptor's, drains a replaced file down to
 * its unterminated tail, and only then opens the new one.
 */
#include "daemons/orva_log_collector/followed_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log_line.h"

FollowedFile::~FollowedFile() { Close(); }

void FollowedFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool FollowedFile::Open() {
  Close();
  fd_ = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    // A missing file is not logged; the next ReadLines tries again.
    if (errno != ENOENT) MAILLOG(LOG_ERROR_LEVEL, "cannot open %s, %s", path_.c_str(), strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    MAILLOG(LOG_ERROR_LEVEL, "%s is not a regular file", path_.c_str());
    Close();
    return false;
  }
  inode_ = st.st_ino;
  device_ = st.st_dev;
  offset_ = 0;
  return true;
}

void FollowedFile::Resume(ino_t inode, off_t offset) {
  if (!Open()) return;
  struct stat st;
  // Keeps the saved offset only for the same inode and a file at least that long. A saved offset
  // of 5000 on a 3000-byte file, or on another inode, restarts at 0.
  if (inode_ == inode && fstat(fd_, &st) == 0 && st.st_size >= offset) offset_ = offset;
}

void FollowedFile::ReadOpen(std::vector<std::string>* lines, size_t max_bytes, bool final) {
  std::string pending;
  size_t taken = 0;
  char buffer[65536];
  while (taken < max_bytes) {
    // Reads after the bytes already held in pending, so that a partial line is not read twice
    // while offset_ stays at its start.
    ssize_t got = pread(fd_, buffer, sizeof buffer, offset_ + static_cast<off_t>(pending.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot read %s, %s", path_.c_str(), strerror(errno));
      return;
    }
    if (got == 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t start = 0;
    for (;;) {
      size_t end = pending.find('\n', start);
      size_t length = (end == std::string::npos ? pending.size() : end) - start;
      // A line longer than kMaxLine is returned in kMaxLine-byte pieces without waiting for its
      // newline.
      if (length > kMaxLine) {  // overlong: taken in pieces
        lines->push_back(pending.substr(start, kMaxLine));
        start += kMaxLine;
        continue;
      }
      if (end == std::string::npos) break;
      lines->push_back(pending.substr(start, length));
      start = end + 1;
    }
    offset_ += static_cast<off_t>(start);
    taken += start;
    pending.erase(0, start);
  }
  // Only for a replaced file, the remaining unterminated bytes are returned as its last line.
  if (final && !pending.empty() && taken < max_bytes) {
    lines->push_back(pending);
    offset_ += static_cast<off_t>(pending.size());
  }
}

void FollowedFile::ReadLines(std::vector<std::string>* lines, size_t max_bytes) {
  if (fd_ < 0 && !Open()) return;
  struct stat now_named;
  // A path that cannot be stat'ed counts as not replaced, so the open descriptor is still read.
  bool replaced = stat(path_.c_str(), &now_named) == 0 &&
                  (now_named.st_ino != inode_ || now_named.st_dev != device_);
  struct stat st;
  // Truncation is checked only on the same file: a size below offset_ restarts at 0.
  if (!replaced && fstat(fd_, &st) == 0 && st.st_size < offset_) {
    MAILLOG(LOG_NOTE_LEVEL, "%s was truncated, reading it from its start", path_.c_str());
    offset_ = 0;
  }
  size_t before = lines->size();
  ReadOpen(lines, max_bytes, replaced);
  if (!replaced) return;
  // The old file's lines first; the new file once they are all read.
  if (fstat(fd_, &st) == 0 && offset_ < st.st_size) return;
  MAILLOG(LOG_NOTE_LEVEL, "%s was rotated, following the new file", path_.c_str());
  if (!Open()) return;
  size_t used = 0;
  // Counts each returned line plus its newline. After three 99-byte lines, used is 300 and the new
  // file gets max_bytes minus 300.
  for (size_t i = before; i < lines->size(); ++i) used += (*lines)[i].size() + 1;
  if (used < max_bytes) ReadOpen(lines, max_bytes - used, false);
}
