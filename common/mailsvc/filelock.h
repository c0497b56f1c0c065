// Exclusive locks on lock files, held between processes with flock(2).
#pragma once

// Takes the exclusive lock of path, creating the file (and its folder) if
// needed. The folder must let only root and the service account in (made
// root's, group the service account's, mode 0770; a root caller closes an
// existing one of root's or the service account's to others; one of anybody
// else, or a link, is refused); the lock file is created 0660 and never
// through a link. wait: block until the lock is free; otherwise give up at once when
// another process holds it. On success *fd receives the descriptor that holds
// the lock (owned by the caller; give it back with brvFileUnlockByFile) and
// the result is true. On failure *fd is -1, the platform's last error is set
// (code = errno, this file and line) and the result is false.
bool brvFileLockByFile(const char* path, bool wait, int* fd);

// Releases the lock held by fd and closes it. True on success; false for a
// negative descriptor or a failed release (platform last error set).
bool brvFileUnlockByFile(int fd);
