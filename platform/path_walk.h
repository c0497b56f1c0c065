// Opening paths that someone other than the caller may change: folder by
// folder through descriptors, never following a symbolic link in any
// component, so a link swapped in between two steps cannot lead a
// privileged caller somewhere else.
#pragma once

#include <sys/types.h>

#include <string>

namespace orva_platform {

// Opens `relative` beneath the open folder `folder` one component at a time:
// every folder on the way with O_DIRECTORY | O_NOFOLLOW, the last component
// with `flags | O_NOFOLLOW` (and `mode` where flags create). An absolute
// path is walked from "/" whatever `folder` is. An empty component or "."
// is skipped; ".." is refused (EACCES), so the walk never leaves the tree it
// started in. A descriptor, or -1 with errno set (ELOOP for a link met on
// the way, ENOTDIR where a component is not a folder).
int OpenNoFollowAt(int folder, const std::string& relative, int flags, mode_t mode = 0);

// The same from "/" for an absolute path (EINVAL for a relative one).
int OpenNoFollow(const std::string& absolute, int flags, mode_t mode = 0);

// Opens the folder that holds the last component of `path` (walked as
// OpenNoFollowAt does) and puts that component's name into *name. The name
// is never empty, "." or "..". A folder descriptor, or -1 with errno set.
int OpenParentNoFollowAt(int folder, const std::string& path, std::string* name);

// Opens the absolute path as OpenNoFollow does, and only when root owns "/",
// every folder on the way and the file itself, and none of them is writable
// by its group or by others: nobody but root could have changed what the path
// leads to. A descriptor, or -1 with errno set (EPERM for an owner or mode
// that fails the check).
int OpenTrustedByRoot(const std::string& absolute, int flags);

}  // namespace orva_platform
