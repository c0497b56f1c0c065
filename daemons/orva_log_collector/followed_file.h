// A log file followed as "tail -F" does: by name, across renames (rotation)
// and truncation, reading only whole lines.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class FollowedFile {
 public:
  explicit FollowedFile(const std::string& path) : path_(path) {}
  ~FollowedFile();
  FollowedFile(const FollowedFile&) = delete;
  FollowedFile& operator=(const FollowedFile&) = delete;

  const std::string& path() const { return path_; }
  // The file being read (its inode) and the offset after the last line
  // handed out: what a restart resumes from.
  ino_t inode() const { return inode_; }
  off_t offset() const { return offset_; }

  // Resumes at offset when the file at the path is still the one with
  // inode and at least that long; otherwise starts at the beginning of
  // whatever file has the name (it was rotated or truncated meanwhile).
  void Resume(ino_t inode, off_t offset);

  // Appends to lines the whole lines written since the last call, without
  // their line ends, up to about max_bytes. A last line without its line
  // end is left for later, unless the file was replaced under the name (its
  // writer has moved on). A line longer than kMaxLine is handed out in
  // pieces of kMaxLine bytes (and the rest). When the name now holds another file, the old one is read to
  // its end first. A file that shrank below the offset was truncated: it is
  // read again from its start. A missing file gives nothing (it may come).
  void ReadLines(std::vector<std::string>* lines, size_t max_bytes);

  static constexpr size_t kMaxLine = 64 * 1024;

 private:
  // Opens the file at the path without following a link. True when open.
  bool Open();
  void Close();
  // Reads whole lines from the open file from offset_. final: the file
  // gets no more lines (take a last partial line too).
  void ReadOpen(std::vector<std::string>* lines, size_t max_bytes, bool final);

  std::string path_;
  int fd_ = -1;
  ino_t inode_ = 0;
  dev_t device_ = 0;
  off_t offset_ = 0;
};
