// The one place where the platform replaces files: the new content goes to a
// temporary file in the target's folder, which is synced and renamed over the
// target, so readers see the old file or the new one, never a part. Where the
// file system allows it the temporary file has no name until just before the
// rename (O_TMPFILE), so a writer killed on the way leaves nothing behind.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace orva_platform {

struct ReplaceOptions {
  // The new file takes the owner, group and mode of the file it replaces
  // when that is a regular file, and in a sticky folder only when the
  // writer or root owns it (another user's file there gets new_mode).
  bool keep_existing_attributes = true;
  // Mode of a new file, and of every file when attributes are not kept.
  mode_t new_mode = 0644;
  // Sync the folder after the rename, so the rename itself survives a crash.
  bool sync_folder = false;
};

// A replacement in progress. Write the content to fd(), then Commit(); a
// replacement destroyed without a successful Commit() removes its temporary
// file and leaves the target as it was.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the temporary file beside `target`. A symbolic link at `target`
  // is not followed: the rename replaces the link itself, so a privileged
  // writer cannot be led to another file. 0, negative with the last error set.
  int Open(const char* target, const ReplaceOptions& options);
  // The same for the file `name` (one component, no "/") in the open folder
  // `folder`, which the replacement keeps its own descriptor of: the
  // temporary file, the rename and the folder sync all act on that folder,
  // whatever happens to its path meanwhile.
  int OpenAt(int folder, const char* name, const ReplaceOptions& options);
  // The temporary file's descriptor, -1 before Open.
  int fd() const { return fd_; }
  // Writes all of `size` bytes, retrying short writes. 0, negative (last
  // error set) on failure.
  int WriteAll(const char* data, size_t size);
  // Fills the temporary file with the rest of `source` (an open regular
  // file of `size` bytes, read from its current offset): a clone of its
  // blocks where the file system shares them (btrfs, XFS), else a copy in
  // the kernel, else reads and writes of `chunk_size` bytes. 0, negative
  // (last error set, logged) on failure.
  int CopyFrom(int source, off_t size, size_t chunk_size);
  // Sets owner and mode, syncs, closes and renames over the target. 0,
  // negative with the last error set (the temporary file is then removed).
  int Commit();

 private:
  void Discard();
  // Logs the failed step with the error and sets the last error; -1.
  int Fail(const char* step, int error_number);
  // A new named temporary file in folder_ (its name in temporary_), or -1.
  int CreateNamed();
  // A temporary name for the target: "." + name + "." + six random hex digits.
  std::string Candidate() const;
  // Gives an unnamed temporary file its name in the folder (or, where it
  // cannot be linked, copies it into a named one, settled again); nullptr,
  // or the step that failed.
  const char* Name(const struct stat* old_status, mode_t mode);
  // Owner (from old_status when given), mode and sync of fd_; nullptr, or
  // the step that failed.
  const char* Settle(const struct stat* old_status, mode_t mode);

  std::string target_;     // the name in folder_, for the rename and log lines
  std::string temporary_;  // the temporary file's name in folder_
  int folder_ = -1;
  ReplaceOptions options_;
  int fd_ = -1;
};

// Replaces `target` with `contents` through a FileReplacement.
int ReplaceFileContents(const char* target, const std::string& contents,
                        const ReplaceOptions& options);
// Replaces `name` in the open folder `folder` with `contents`.
int ReplaceFileContentsAt(int folder, const char* name, const std::string& contents,
                          const ReplaceOptions& options);

}  // namespace orva_platform
