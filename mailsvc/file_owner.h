// Ownership and mode changed through an open descriptor (internal to
// mailsvc). Root changes files in folders that others can write (the store's,
// the log folders): a name there may be swapped for a link at any moment, so
// the file is opened without following a link and changed through that
// descriptor, never by path.
#pragma once

#include <sys/types.h>

#include <string>

namespace mailsvc {

// Opens path for GiveFileTo: no link followed, no blocking on a FIFO.
// The descriptor, or -1 with errno set (ELOOP for a link).
int OpenNoFollow(const std::string& path);

// Gives the open file or folder fd (shown as path in log lines) to uid:gid
// and, when mode is not -1, that mode; only what differs is changed. A file
// with a second name elsewhere, or anything but a plain file or a folder, is
// refused: changing it would change that other name's file too. 0, or -1
// (logged).
int GiveFileTo(int fd, const std::string& path, uid_t uid, gid_t gid, int mode);

}  // namespace mailsvc
