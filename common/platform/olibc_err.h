// The last platform error: a code, the source file and the line where a
// platform call failed. Every failing OLIBC*/OLIB*/ORVA* call sets it for the
// calling thread; a successful call leaves it as it was. Callers show it as
// "[0x%04X %s:%d]".
#pragma once

// Error codes. The high byte names the kind of failure.
enum {
  OLIBC_ERR_NONE = 0x0000,
  OLIBC_ERR_INVALID = 0x0100,      // bad argument, flag or format
  OLIBC_ERR_NO_MEMORY = 0x0200,    // an allocation failed
  OLIBC_ERR_NOT_FOUND = 0x0300,    // no such file, user, group or pid
  OLIBC_ERR_PERMISSION = 0x0400,   // the system refused access
  OLIBC_ERR_IO = 0x0500,           // read, write, sync or rename failed
  OLIBC_ERR_EXISTS = 0x0600,       // the target exists and may not be replaced
  OLIBC_ERR_TIMEOUT = 0x0700,      // a timed wait (lock) ran out
  OLIBC_ERR_EXEC = 0x0800,         // a program could not be started or waited for
  OLIBC_ERR_BAD_DATA = 0x0900,     // a file's content is not in the expected form
  OLIBC_ERR_NO_SPACE = 0x0A00,     // the disk or a size limit is full
  OLIBC_ERR_TOO_SMALL = 0x0B00,    // the caller's buffer cannot hold the result
  OLIBC_ERR_SYSTEM = 0x0C00,       // any other system error
};

// The code of the calling thread's last platform error, OLIBC_ERR_NONE if none.
int OLIBCErrGet(void);
// Base name of the source file that set the last error ("" if none). The
// pointer stays valid for the life of the process.
const char* OLIBCErrorGetFile(void);
// Line that set the last error (0 if none).
int OLIBCErrorGetLine(void);

// Records a failure for the calling thread. `file` must live as long as the
// process (a __FILE__ literal); only its base name is kept. For use by the
// platform and the mail-service layer.
void OLIBCErrSet(int code, const char* file, int line);

// Maps an errno value to the closest error code above.
int OLIBCErrFromErrno(int error_number);

#define OLIBC_ERR_SET(code) OLIBCErrSet((code), __FILE__, __LINE__)
#define OLIBC_ERR_SET_ERRNO(error_number) \
  OLIBCErrSet(OLIBCErrFromErrno(error_number), __FILE__, __LINE__)
