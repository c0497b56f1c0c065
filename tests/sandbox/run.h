// How a program is run in a sandbox (World::Run, World::RunScenario) and what
// the run gave back.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/sandbox/syslog_datagram.h"

namespace orva {
namespace sandbox {

// A failing disk for one program of a run (docs/faults.md): the fault seam
// (tests/fault) is preloaded, counts the program's calls of one kind and
// makes the nth fail with error.
struct InjectedFault {
  // "write", "fsync", "rename", "create" (open with O_CREAT, mkstemp, fopen
  // "w"), "ftruncate" or "link"; "" for no seam.
  std::string call;
  int nth = 0;          // the call that fails, from 1; 0 only counts
  int error = EIO;      // e.g. EIO, ENOSPC
  std::string program;  // the program it acts in (a sandbox path), else the one run
};

struct RunOptions {
  std::string stdin_text;                                // the program's standard input
  std::vector<std::pair<std::string, std::string>> env;  // beside PATH=/usr/sbin:/usr/bin:/sbin:/bin, TZ=UTC
  std::optional<uid_t> uid;                              // start as this user (real, effective, saved), else root
  std::optional<gid_t> gid;                              // with this group, else the user's primary group in the world
  // With uid: the effective and saved user id the program starts with, as
  // when it is installed set-user-id to that user (the real id stays uid).
  std::optional<uid_t> set_user_id;
  int timeout_seconds = 60;                              // then the whole sandbox is killed
  std::string faketime;                                  // e.g. "+0 x10": run under faketime -f with this spec
  // Host folders bound read-write at sandbox paths (host, sandbox), e.g. a
  // store that several worlds share; the sandbox path's parent must exist.
  std::vector<std::pair<std::string, std::string>> binds;
  // A network namespace of the host (e.g. "/run/netns/NAME") the sandbox
  // joins instead of a private one of its own, so that several sandboxes
  // reach one server there (the nodes of a cluster and its etcd members).
  std::string netns;
  // link() and linkat() fail with EPERM in the program, as on a file system
  // without hard links (vfat, exFAT, some network mounts).
  bool refuse_hard_links = false;
  InjectedFault fault;
  // >= 0: the sandbox is killed with SIGKILL this many milliseconds after it
  // started (bubblewrap told its pid 1), the program and all it started at
  // once, as a crash or `kill -9` would (docs/faults.md).
  int kill_after_ms = -1;
};

struct RunResult {
  bool timed_out = false;
  int exit_status = -1;            // the program's exit status when it exited
  int signal = 0;                  // the signal that ended it, or 0
  std::string out;                 // standard output
  std::string err;                 // standard error
  std::vector<SyslogLine> syslog;  // every datagram sent to /dev/log, in order
  // With a fault: how many calls of its kind the program made, and whether
  // one of them was failed (false: the run ended before the nth call).
  long long fault_calls = -1;
  bool fault_injected = false;
  // With kill_after_ms: the kill came before the program ended (signal is
  // then SIGKILL).
  bool killed = false;
  // Milliseconds from the sandbox's start (its pid 1) to its end.
  long long run_ms = -1;

  // The messages of the syslog lines (with the given priority when >= 0).
  std::vector<std::string> SyslogMessages(int priority = -1) const;
};

}  // namespace sandbox
}  // namespace orva
