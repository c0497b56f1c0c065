// Flushing a finished file to disk before it is moved into place (internal
// to mailsvc).
#pragma once

#include <string>

namespace mailsvc {
// fsync of the file at path. 0, or -1 with errno set.
int SyncFile(const std::string& path);
}  // namespace mailsvc
