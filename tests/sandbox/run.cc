// World::Run: the bubblewrap command line for a world, and the plumbing of
// one run (standard input, output pipes, the log socket, the time-out).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "tests/sandbox/world.h"

namespace fs = std::filesystem;

namespace orva {
namespace sandbox {
namespace {

// Where the launcher appears inside every sandbox, the descriptor on which it
// reports how the program ended, and the one on which bubblewrap tells the
// host pid of the launcher.
constexpr char kLauncherPath[] = "/.orva-sandbox/launch";
constexpr int kStatusFd = 3;
constexpr int kInfoFd = 4;
// Where the fault seam and its counters appear in a sandbox that has one.
constexpr char kFaultLibraryPath[] = "/.orva-sandbox/fault_inject.so";
constexpr char kFaultCounterPath[] = "/.orva-sandbox/fault-counter";
// Where bubblewrap reads the seccomp program it installs before the launcher.
constexpr int kSeccompFd = 5;
// Descriptors are moved above this before the fork so that the child's dup2
// calls cannot overwrite one another.
constexpr int kFirstSpareFd = 10;
// After the time-out kill, how long the sandbox may take to go away.
constexpr int kKillGraceMs = 10000;

void Append(std::vector<std::string>& to, std::initializer_list<std::string> items) { to.insert(to.end(), items); }

}  // namespace

std::vector<std::string> World::BwrapArgs(const std::string& program, const std::vector<std::string>& args,
                                          const RunOptions& options) const {
  const std::string& w = root_;
  // The launcher is the sandbox's pid 1: bubblewrap then returns only once
  // it has ended and the kernel has killed everything else in the sandbox.
  std::vector<std::string> a = {"bwrap",         "--die-with-parent", "--new-session", "--unshare-ipc",
                                "--unshare-uts", "--unshare-pid",     "--as-pid-1",    "--info-fd",
                                std::to_string(kInfoFd)};
  // The child joins options.netns before bwrap starts (ExecBwrap).
  if (options.netns.empty()) a.push_back("--unshare-net");
  Append(a, {"--ro-bind", "/usr", "/usr", "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin", "--symlink",
             "usr/lib64", "/lib64", "--dir", "/lib"});
  // /lib: the world's own files (liborvaquota.so) beside links to the
  // host's /usr/lib entries; nothing can be added under the read-only /usr.
  std::set<std::string> own;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(w + "/lib", error)) {
    own.insert(entry.path().filename().string());
  }
  for (const fs::directory_entry& entry : fs::directory_iterator("/usr/lib", error)) {
    const std::string name = entry.path().filename().string();
    if (!own.count(name)) Append(a, {"--symlink", "/usr/lib/" + name, "/lib/" + name});
  }
  for (const std::string& name : own) Append(a, {"--ro-bind", w + "/lib/" + name, "/lib/" + name});

  Append(a, {"--dev", "/dev", "--proc", "/proc", "--bind", w + "/tmp", "/tmp", "--bind", w + "/var", "/var", "--bind",
             w + "/run", "/run", "--ro-bind", "/etc", "/etc"});
  for (const char* file : {"/etc/passwd", "/etc/group", "/etc/nsswitch.conf"}) {
    Append(a, {"--ro-bind", w + file, file});
  }
  Append(a, {"--bind", w + "/dev-log.sock", "/dev/log"});
  if (fs::is_directory(w + "/volume1", error)) Append(a, {"--bind", w + "/volume1", "/volume1"});
  // The links at the package's bin folder point at the build's programs,
  // bound at a fixed place (kBuiltProgramsPath): the build's own path may lie
  // under a folder the world shows (a clone under /tmp). The folder
  // bubblewrap makes on the way there is open to every user, so a program
  // started as a mail user can run too.
  if (fs::is_directory(ORVA_BUILD_BIN_DIR, error)) {
    Append(a, {"--perms", "0755", "--dir", fs::path(kBuiltProgramsPath).parent_path().string()});
    Append(a, {"--ro-bind", ORVA_BUILD_BIN_DIR, kBuiltProgramsPath});
    if (fs::is_directory(ORVA_BUILD_PACKAGE_LIB_DIR, error)) {
      Append(a, {"--ro-bind", ORVA_BUILD_PACKAGE_LIB_DIR, kBuiltPackageLibPath});
    }
  }
  for (const auto& bind : file_binds_) Append(a, {"--ro-bind", bind.first, bind.second});
  for (const auto& bind : options.binds) Append(a, {"--bind", bind.first, bind.second});
  Append(a, {"--ro-bind", ORVA_SANDBOX_LAUNCH_PATH, kLauncherPath});
  if (options.refuse_hard_links) Append(a, {"--seccomp", std::to_string(kSeccompFd)});
  if (!options.fault.call.empty()) {
    Append(a, {"--ro-bind", ORVA_FAULT_INJECT_PATH, kFaultLibraryPath, "--bind", FaultCounterFile(), kFaultCounterPath});
  }

  Append(a, {"--clearenv", "--setenv", "PATH", "/usr/sbin:/usr/bin:/sbin:/bin", "--setenv", "TZ", "UTC"});
#ifdef ORVA_SANITIZE
  // The leak check cannot stop a process that switched its ids (it is no
  // longer dumpable) and fails it; the unit tests keep leak checking.
  // libfaketime is preloaded before the sanitizer runtime in time-driven
  // tests, which is harmless for these programs.
  Append(a, {"--setenv", "ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"});
#endif
  for (const auto& variable : options.env) Append(a, {"--setenv", variable.first, variable.second});
  if (!options.fault.call.empty()) {
    const InjectedFault& fault = options.fault;
    Append(a, {"--setenv", "LD_PRELOAD", kFaultLibraryPath, "--setenv", "ORVA_FAULT_CALL", fault.call, "--setenv",
               "ORVA_FAULT_NTH", std::to_string(fault.nth), "--setenv", "ORVA_FAULT_ERRNO",
               std::to_string(fault.error), "--setenv", "ORVA_FAULT_PROGRAM",
               fault.program.empty() ? program : fault.program, "--setenv", "ORVA_FAULT_COUNTER",
               kFaultCounterPath});
  }

  std::string uid = "-", gid = "-";
  if (options.uid) {
    uid = std::to_string(*options.uid);
    if (options.set_user_id) uid += ":" + std::to_string(*options.set_user_id);
    gid = std::to_string(options.gid ? *options.gid : PrimaryGid(*options.uid));
  }
  Append(a, {"--chdir", "/", kLauncherPath, std::to_string(kStatusFd), uid, gid});
  if (!options.faketime.empty()) Append(a, {"/usr/bin/faketime", "-f", options.faketime});
  a.push_back(program);
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

namespace {

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// A copy of fd at kFirstSpareFd or above, close-on-exec; the original is
// closed.
int MoveHigh(int fd) {
  int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstSpareFd);
  close(fd);
  return high;
}

void ReceiveLogLines(int socket_fd, int flags, std::vector<SyslogLine>* lines) {
  char datagram[65536];
  ssize_t got;
  while ((got = recv(socket_fd, datagram, sizeof datagram, flags)) >= 0) {
    if (lines) lines->push_back(ParseSyslogDatagram(std::string(datagram, got)));
    if (!(flags & MSG_DONTWAIT)) return;
  }
}

// The host pid of the sandbox's pid 1 from bubblewrap's information
// ("child-pid": N), or 0 before it came.
pid_t SandboxInitPid(const std::string& info) {
  size_t at = info.find("\"child-pid\":");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::strtol(info.c_str() + at + 12, nullptr, 10));
}

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// A memory file holding the seccomp program that makes link() and linkat()
// fail with EPERM (any other architecture than the build's is let through),
// at kFirstSpareFd or above; -1 on failure.
int HardLinkRefusal() {
  const sock_filter program[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_link
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 1, 0),
#endif
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  int fd = memfd_create("orva-sandbox-seccomp", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, program, sizeof program) != static_cast<ssize_t>(sizeof program) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return MoveHigh(fd);
}

// In the forked child: descriptors in place, then bwrap.
[[noreturn]] void ExecBwrap(int in, int out, int err, int status, int info, int seccomp, int netns,
                            char* const* argv) {
  setpgid(0, 0);
  if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0) _exit(127);
  const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, kStatusFd, kInfoFd, kSeccompFd};
  const int sources[] = {in, out, err, status, info, seccomp};
  for (int i = 0; i < 6; ++i) {
    if (sources[i] >= 0 && dup2(sources[i], targets[i]) < 0) _exit(127);
  }
  close_range((seccomp >= 0 ? kSeccompFd : kInfoFd) + 1, ~0U, 0);
  execv("/usr/bin/bwrap", argv);
  _exit(127);
}

}  // namespace

std::vector<std::string> RunResult::SyslogMessages(int priority) const {
  std::vector<std::string> messages;
  for (const SyslogLine& line : syslog) {
    if (priority < 0 || line.priority == priority) messages.push_back(line.message);
  }
  return messages;
}

RunResult World::Run(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) const {
  RunResult result;
  // Lines left from an earlier run belong to no one.
  ReceiveLogLines(log_socket_, MSG_DONTWAIT, nullptr);

  // The seam's counters: the calls seen and the calls failed.
  uint64_t fault_counters[2] = {0, 0};
  if (!options.fault.call.empty()) {
    int fd = open(FaultCounterFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && write(fd, fault_counters, sizeof fault_counters) == sizeof fault_counters;
    if (fd >= 0) close(fd);
    if (!written) {
      ADD_FAILURE() << "cannot prepare the fault counters: " << std::strerror(errno);
      return result;
    }
  }
  const std::vector<std::string> arg_texts = BwrapArgs(program, args, options);
  std::vector<char*> argv;
  for (const std::string& text : arg_texts) argv.push_back(const_cast<char*>(text.c_str()));
  argv.push_back(nullptr);

  int in = memfd_create("orva-sandbox-stdin", MFD_CLOEXEC);
  int out[2], err[2], status[2], info[2];
  if (in < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0 ||
      pipe2(info, O_CLOEXEC) != 0 ||
      write(in, options.stdin_text.data(), options.stdin_text.size()) !=
          static_cast<ssize_t>(options.stdin_text.size()) ||
      lseek(in, 0, SEEK_SET) != 0) {
    ADD_FAILURE() << "cannot prepare the sandbox's descriptors: " << std::strerror(errno);
    return result;
  }
  in = MoveHigh(in);
  out[1] = MoveHigh(out[1]);
  err[1] = MoveHigh(err[1]);
  status[1] = MoveHigh(status[1]);
  info[1] = MoveHigh(info[1]);
  const int seccomp = options.refuse_hard_links ? HardLinkRefusal() : -1;
  if (options.refuse_hard_links && seccomp < 0) {
    ADD_FAILURE() << "cannot prepare the seccomp program: " << std::strerror(errno);
    return result;
  }

  int netns = -1;
  if (!options.netns.empty()) {
    netns = open(options.netns.c_str(), O_RDONLY | O_CLOEXEC);
    if (netns < 0) {
      ADD_FAILURE() << "cannot open the network namespace " << options.netns << ": " << std::strerror(errno);
      return result;
    }
  }

  pid_t pid = fork();
  if (pid == 0) ExecBwrap(in, out[1], err[1], status[1], info[1], seccomp, netns, argv.data());
  if (netns >= 0) close(netns);
  if (seccomp >= 0) close(seccomp);
  for (int fd : {in, out[1], err[1], status[1], info[1]}) close(fd);
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork: " << std::strerror(errno);
    for (int fd : {out[0], err[0], status[0], info[0]}) close(fd);
    return result;
  }
  setpgid(pid, pid);  // as the child does, whichever runs first

  // One loop reads the output, the status and the log socket as they come,
  // so that a chatty program never blocks on a full pipe or socket.
  std::string status_text, info_text;
  std::string* sinks[] = {&result.out, &result.err, &status_text, &info_text};
  constexpr int kPipes = 4;
  pollfd fds[] = {
      {out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {status[0], POLLIN, 0}, {info[0], POLLIN, 0}, {log_socket_, POLLIN, 0}};
  int open_pipes = kPipes;
  const long long deadline = NowMs() + options.timeout_seconds * 1000LL;
  long long give_up = -1;
  long long started = -1;  // when bubblewrap told the sandbox's pid 1
  while (open_pipes > 0) {
    const long long now = NowMs();
    if (started < 0 && SandboxInitPid(info_text) > 0) started = now;
    if (options.kill_after_ms >= 0 && started >= 0 && !result.killed && !result.timed_out && status_text.empty() &&
        now >= started + options.kill_after_ms) {
      kill(SandboxInitPid(info_text), SIGKILL);
      result.killed = true;
      give_up = now + kKillGraceMs;
    }
    if (!result.timed_out && now >= deadline) {
      // Killing the sandbox's pid 1 kills everything in it, and bubblewrap
      // ends once it is all gone. Before bubblewrap has told that pid, its
      // own group goes (the sandbox then dies with its parent).
      const pid_t sandbox_init = SandboxInitPid(info_text);
      kill(sandbox_init > 0 ? sandbox_init : -pid, SIGKILL);
      result.timed_out = true;
      give_up = now + kKillGraceMs;
    }
    if ((result.timed_out || result.killed) && now >= give_up) {
      ADD_FAILURE() << "the sandbox did not go away after the kill";
      break;
    }
    long long wait_until = result.timed_out || result.killed ? give_up : deadline;
    if (options.kill_after_ms >= 0 && !result.killed) {
      // Until bubblewrap tells the pid, look again every millisecond.
      wait_until = std::min(wait_until, started < 0 ? now + 1 : started + options.kill_after_ms);
    }
    if (poll(fds, kPipes + 1, static_cast<int>(std::max(0LL, wait_until - now))) < 0 && errno != EINTR) break;
    for (int i = 0; i < kPipes; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, got);
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
    if (fds[kPipes].revents & POLLIN) ReceiveLogLines(log_socket_, 0, &result.syslog);
  }
  for (int i = 0; i < kPipes; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (started >= 0) result.run_ms = NowMs() - started;
  // Every process that could log is gone: what is queued is the rest.
  ReceiveLogLines(log_socket_, MSG_DONTWAIT, &result.syslog);

  if (!options.fault.call.empty()) {
    int fd = open(FaultCounterFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, fault_counters, sizeof fault_counters) != sizeof fault_counters) {
      ADD_FAILURE() << "cannot read the fault counters: " << std::strerror(errno);
    } else {
      result.fault_calls = static_cast<long long>(fault_counters[0]);
      result.fault_injected = fault_counters[1] > 0;
    }
    if (fd >= 0) close(fd);
  }

  int number = 0;
  if (result.timed_out) {
    result.signal = SIGKILL;
  } else if (std::sscanf(status_text.c_str(), "exit %d", &number) == 1) {
    result.exit_status = number;  // it ended just before the kill
    result.killed = false;
  } else if (std::sscanf(status_text.c_str(), "signal %d", &number) == 1) {
    result.signal = number;
    result.killed = false;
  } else if (result.killed) {
    result.signal = SIGKILL;
  } else {
    // bwrap itself failed before the program ran; its message is in err.
    result.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    ADD_FAILURE() << "the sandbox did not start: " << result.err;
  }
  return result;
}

RunResult World::RunScenario(const std::string& script, const RunOptions& options) const {
  return Run("/bin/sh", {"-c", script}, options);
}

}  // namespace sandbox
}  // namespace orva
