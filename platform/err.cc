/*
 * Records the last error of each thread: a code, the base name of the source file and a line,
 * written by OLIBCErrSet and read back by the three getters. Since the variables are thread_local,
 * a thread never sees another's error. OLIBCErrFromErrno maps errno values onto the library's
 * error codes.
 */
#include <errno.h>
#include <string.h>

#include "common/platform/olibc_err.h"

namespace {
thread_local int last_code = OLIBC_ERR_NONE;
thread_local const char* last_file = "";
thread_local int last_line = 0;
}  // namespace

int OLIBCErrGet(void) { return last_code; }

const char* OLIBCErrorGetFile(void) { return last_file; }

int OLIBCErrorGetLine(void) { return last_line; }

void OLIBCErrSet(int code, const char* file, int line) {
  // Only the part after the last slash is kept: "a/b/err.cc" gives "err.cc". A null file gives the
  // empty string. The pointer is stored, not the text, so the string must stay valid while it may
  // still be read.
  const char* base = file ? strrchr(file, '/') : nullptr;
  last_code = code;
  last_file = base ? base + 1 : (file ? file : "");
  last_line = line;
}

int OLIBCErrFromErrno(int error_number) {
  switch (error_number) {
    case EINVAL:
    case ENAMETOOLONG:
    case EBADF:
      return OLIBC_ERR_INVALID;
    case ENOMEM:
      return OLIBC_ERR_NO_MEMORY;
    case ENOENT:
    case ESRCH:
    case ENOTDIR:
      return OLIBC_ERR_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return OLIBC_ERR_PERMISSION;
    case EIO:
    case EISDIR:
      return OLIBC_ERR_IO;
    case EEXIST:
      return OLIBC_ERR_EXISTS;
    case ETIMEDOUT:
    case EWOULDBLOCK:
      return OLIBC_ERR_TIMEOUT;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return OLIBC_ERR_NO_SPACE;
    case ERANGE:
      return OLIBC_ERR_TOO_SMALL;
    // Any errno not listed above, 0 included, becomes OLIBC_ERR_SYSTEM.
    default:
      return OLIBC_ERR_SYSTEM;
  }
}
