// liborva_fault_inject.so: the fault seam of the black-box tests. Preloaded
// into one sandbox run (RunOptions::fault, tests/sandbox/run.h), it counts the
// calls of one kind that the program makes and fails the N-th with a given
// error, as a failing or full disk would. Never installed, never linked by a
// program.
//
// Environment (set by the harness):
//   ORVA_FAULT_CALL     write | fsync | rename | create | ftruncate | link
//   ORVA_FAULT_NTH      the call to fail, from 1; 0 only counts
//   ORVA_FAULT_ERRNO    the error number the failed call sets (EIO, ENOSPC)
//   ORVA_FAULT_PROGRAM  the program (a path in the sandbox) the seam arms in:
//                       the launcher, a shell and the programs started by the
//                       program (postmap) pass through untouched
//   ORVA_FAULT_COUNTER  a file of two 64-bit counters, shared through mmap:
//                       the calls of the kind seen and the calls failed. It
//                       is up to date however the program ends (_exit, a
//                       signal), and forked children of the program add to it.
//
// The kinds, and the calls that make them:
//   write      write, pwrite, pwrite64, writev, pwritev, copy_file_range on a
//              regular file; fflush, fflush_unlocked and fclose of a stream on a regular file
//              with data waiting. A stream the program opens on a regular
//              file gets a buffer of 1 MiB, so what it writes reaches the
//              file in one flush that the seam sees (glibc's own flushes
//              inside fprintf do not pass through the write symbol); a
//              failed flush drops the waiting data, as a write error does.
//   fsync      fsync, fdatasync (files and folders)
//   rename     rename, renameat, renameat2
//   create     open, open64, openat, openat64 with O_CREAT, creat, the
//              mkstemp family, fopen and fopen64 in a mode that creates
//              ("w", "a")
//   ftruncate  ftruncate, ftruncate64, truncate
//   link       link, linkat
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum Kind { kNone, kWrite, kFsync, kRename, kCreate, kFtruncate, kLink };

struct Counters {
  uint64_t seen;
  uint64_t failed;
};

Kind armed_kind = kNone;
uint64_t fail_at = 0;
int fail_errno = EIO;
Counters* counters = nullptr;

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

Kind KindNamed(const char* name) {
  static const struct {
    const char* name;
    Kind kind;
  } kKinds[] = {{"write", kWrite},   {"fsync", kFsync},         {"rename", kRename},
                {"create", kCreate}, {"ftruncate", kFtruncate}, {"link", kLink}};
  for (const auto& entry : kKinds) {
    if (strcmp(entry.name, name) == 0) return entry.kind;
  }
  return kNone;
}

// True when this process runs the program named in ORVA_FAULT_PROGRAM.
bool IsTheProgram(const char* program) {
  char wanted[PATH_MAX], self[PATH_MAX];
  if (!realpath(program, wanted)) return false;
  ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
  if (size < 0) return false;
  self[size] = '\0';
  return strcmp(wanted, self) == 0;
}

__attribute__((constructor)) void Arm() {
  const char* call = getenv("ORVA_FAULT_CALL");
  const char* nth = getenv("ORVA_FAULT_NTH");
  const char* error = getenv("ORVA_FAULT_ERRNO");
  const char* program = getenv("ORVA_FAULT_PROGRAM");
  const char* counter = getenv("ORVA_FAULT_COUNTER");
  if (!call || !nth || !error || !program || !counter || !IsTheProgram(program)) return;
  const Kind kind = KindNamed(call);
  if (kind == kNone) return;
  int fd = Next<int (*)(const char*, int, ...)>("open")(counter, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* shared = mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (shared == MAP_FAILED) return;
  counters = static_cast<Counters*>(shared);
  fail_at = strtoull(nth, nullptr, 10);
  fail_errno = atoi(error);
  armed_kind = kind;
}

// Counts one call of kind; true when this call is the one to fail (errno is
// then set).
bool Fails(Kind kind) {
  if (armed_kind != kind) return false;
  uint64_t number = __atomic_add_fetch(&counters->seen, 1, __ATOMIC_SEQ_CST);
  if (number != fail_at) return false;
  __atomic_add_fetch(&counters->failed, 1, __ATOMIC_SEQ_CST);
  errno = fail_errno;
  return true;
}

bool IsRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool WriteFails(int fd) { return armed_kind == kWrite && IsRegularFile(fd) && Fails(kWrite); }

bool CreateFails(int flags) {
  return ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) && Fails(kCreate);
}

// Buffers given to streams on regular files, freed when the stream closes.
constexpr size_t kStreamBuffer = 1 << 20;
constexpr int kMaxStreams = 64;
struct StreamBuffer {
  FILE* stream;
  char* buffer;
};
StreamBuffer stream_buffers[kMaxStreams];
pthread_mutex_t stream_lock = PTHREAD_MUTEX_INITIALIZER;

void GiveBuffer(FILE* stream) {
  if (!stream || armed_kind != kWrite || !IsRegularFile(fileno(stream))) return;
  pthread_mutex_lock(&stream_lock);
  for (StreamBuffer& slot : stream_buffers) {
    if (slot.stream) continue;
    char* buffer = static_cast<char*>(malloc(kStreamBuffer));
    if (buffer && setvbuf(stream, buffer, _IOFBF, kStreamBuffer) == 0) {
      slot = {stream, buffer};
    } else {
      free(buffer);
    }
    break;
  }
  pthread_mutex_unlock(&stream_lock);
}

char* TakeBuffer(FILE* stream) {
  char* buffer = nullptr;
  pthread_mutex_lock(&stream_lock);
  for (StreamBuffer& slot : stream_buffers) {
    if (slot.stream == stream) {
      buffer = slot.buffer;
      slot = {nullptr, nullptr};
      break;
    }
  }
  pthread_mutex_unlock(&stream_lock);
  return buffer;
}

// A flush of stream that the seam fails: its waiting data is dropped.
bool FlushFails(FILE* stream) {
  if (!stream || armed_kind != kWrite || __fpending(stream) == 0 || !WriteFails(fileno(stream))) return false;
  __fpurge(stream);
  return true;
}

bool CreatesFile(const char* mode) { return mode && (strchr(mode, 'w') || strchr(mode, 'a')); }

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  if (WriteFails(fd)) return -1;
  return Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (WriteFails(fd)) return -1;
  return Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  if (WriteFails(fd)) return -1;
  return Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64")(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  if (WriteFails(fd)) return -1;
  return Next<ssize_t (*)(int, const struct iovec*, int)>("writev")(fd, parts, count);
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  if (WriteFails(fd)) return -1;
  return Next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev")(fd, parts, count, offset);
}

ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t size, unsigned flags) {
  if (WriteFails(out)) return -1;
  return Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range")(
      in, in_offset, out, out_offset, size, flags);
}

int fflush(FILE* stream) {
  if (FlushFails(stream)) {
    return EOF;
  }
  return Next<int (*)(FILE*)>("fflush")(stream);
}

int fflush_unlocked(FILE* stream) {
  if (FlushFails(stream)) {
    return EOF;
  }
  return Next<int (*)(FILE*)>("fflush_unlocked")(stream);
}

int fclose(FILE* stream) {
  const bool failed = FlushFails(stream);
  const int saved = errno;
  char* buffer = TakeBuffer(stream);
  int rc = Next<int (*)(FILE*)>("fclose")(stream);
  free(buffer);
  if (!failed) return rc;
  errno = saved;
  return EOF;
}

int fsync(int fd) {
  if (Fails(kFsync)) return -1;
  return Next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (Fails(kFsync)) return -1;
  return Next<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
  if (Fails(kRename)) return -1;
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (Fails(kRename)) return -1;
  return Next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (Fails(kRename)) return -1;
  return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to, flags);
}

// The mode an open call carries after flags when it creates a file.
#define ORVA_FAULT_TAKE_MODE(flags, mode) \
  mode_t mode = 0;                        \
  if ((flags) & (O_CREAT | O_TMPFILE)) {  \
    va_list args;                         \
    va_start(args, flags);                \
    mode = va_arg(args, mode_t);          \
    va_end(args);                         \
  }

// open and openat in both their names (the 64 forms are the same call on
// 64-bit systems, but a library may bind either).
#define ORVA_FAULT_OPEN(name)                                                     \
  int name(const char* path, int flags, ...) {                                    \
    ORVA_FAULT_TAKE_MODE(flags, mode);                                            \
    if (CreateFails(flags)) return -1;                                            \
    return Next<int (*)(const char*, int, ...)>(#name)(path, flags, mode);        \
  }
ORVA_FAULT_OPEN(open)
ORVA_FAULT_OPEN(open64)
#undef ORVA_FAULT_OPEN

#define ORVA_FAULT_OPENAT(name)                                                   \
  int name(int dir, const char* path, int flags, ...) {                           \
    ORVA_FAULT_TAKE_MODE(flags, mode);                                            \
    if (CreateFails(flags)) return -1;                                            \
    return Next<int (*)(int, const char*, int, ...)>(#name)(dir, path, flags, mode); \
  }
ORVA_FAULT_OPENAT(openat)
ORVA_FAULT_OPENAT(openat64)
#undef ORVA_FAULT_OPENAT
#undef ORVA_FAULT_TAKE_MODE

int creat(const char* path, mode_t mode) {
  if (Fails(kCreate)) return -1;
  return Next<int (*)(const char*, mode_t)>("creat")(path, mode);
}

int mkstemp(char* pattern) {
  if (Fails(kCreate)) return -1;
  return Next<int (*)(char*)>("mkstemp")(pattern);
}

int mkstemp64(char* pattern) {
  if (Fails(kCreate)) return -1;
  return Next<int (*)(char*)>("mkstemp64")(pattern);
}

int mkostemp(char* pattern, int flags) {
  if (Fails(kCreate)) return -1;
  return Next<int (*)(char*, int)>("mkostemp")(pattern, flags);
}

int mkostemp64(char* pattern, int flags) {
  if (Fails(kCreate)) return -1;
  return Next<int (*)(char*, int)>("mkostemp64")(pattern, flags);
}

FILE* fopen(const char* path, const char* mode) {
  if (CreatesFile(mode) && Fails(kCreate)) return nullptr;
  FILE* stream = Next<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
  GiveBuffer(stream);
  return stream;
}

FILE* fopen64(const char* path, const char* mode) {
  if (CreatesFile(mode) && Fails(kCreate)) return nullptr;
  FILE* stream = Next<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
  GiveBuffer(stream);
  return stream;
}

FILE* fdopen(int fd, const char* mode) {
  FILE* stream = Next<FILE* (*)(int, const char*)>("fdopen")(fd, mode);
  GiveBuffer(stream);
  return stream;
}

int ftruncate(int fd, off_t size) {
  if (Fails(kFtruncate)) return -1;
  return Next<int (*)(int, off_t)>("ftruncate")(fd, size);
}

int ftruncate64(int fd, off64_t size) {
  if (Fails(kFtruncate)) return -1;
  return Next<int (*)(int, off64_t)>("ftruncate64")(fd, size);
}

int truncate(const char* path, off_t size) {
  if (Fails(kFtruncate)) return -1;
  return Next<int (*)(const char*, off_t)>("truncate")(path, size);
}

int link(const char* from, const char* to) {
  if (Fails(kLink)) return -1;
  return Next<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (Fails(kLink)) return -1;
  return Next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}

}  // extern "C"
