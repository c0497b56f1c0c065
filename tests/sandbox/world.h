// A private world for one black-box test: the folder whose parts a sandbox
// shows at the appliance's fixed paths (see docs/sandbox.md).
//
//   W/var   -> /var   (var/run -> ../run and var/lock -> ../run/lock, the
//                      package root var/packages/Brevant-Server/..., var/lib)
//   W/run   -> /run       W/tmp -> /tmp
//   W/etc/passwd, W/etc/group, W/etc/nsswitch.conf -> /etc/... ("files" only)
//   W/lib/* -> /lib/*  (e.g. liborvaquota.so)
//   W/dev-log.sock -> /dev/log (a datagram socket the harness reads)
//
// The built programs appear as links at /var/packages/Brevant-Server/target/
// bin/<program>, and the built modules of the package's lib/ folder (the etcd
// store engine) as links at target/lib/<module>. The world is removed with
// the object unless the environment variable ORVA_SANDBOX_KEEP is set (its
// path is then printed).
//
// Failures of the helpers are reported as GoogleTest failures where they
// happen and as a negative result (or an empty text).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/sandbox/run.h"

namespace orva {
namespace sandbox {

// The package root and its program folders inside the sandbox.
constexpr const char kPackageRoot[] = "/var/packages/Brevant-Server";
constexpr const char kBinDir[] = "/var/packages/Brevant-Server/target/bin";
constexpr const char kSbinDir[] = "/var/packages/Brevant-Server/target/sbin";
constexpr const char kPackageLibDir[] = "/var/packages/Brevant-Server/target/lib";
constexpr const char kNotificationLog[] = "/var/lib/orva/notifications.log";

// The service account of the package, always present in a world.
constexpr uid_t kServiceUid = 1024;
constexpr gid_t kServiceGid = 1024;

// The build's folder of programs, whose entries every world links at kBinDir.
const char* BuiltProgramsDir();
// Where a sandbox sees that folder (the links' target).
constexpr const char kBuiltProgramsPath[] = "/.orva-build/bin";
// Where a sandbox sees the build's modules, linked at kPackageLibDir.
constexpr const char kBuiltPackageLibPath[] = "/.orva-build/package-lib";

// One run of a recording stand-in, from the world's record file.
struct StandinCall {
  std::string name;               // the name it was installed under
  uid_t ruid = 0, euid = 0;       // real and effective user ids
  gid_t rgid = 0, egid = 0;       // real and effective group ids
  std::string input;              // standard input, when its control asked for it
  std::vector<std::string> args;  // argv[1], argv[2], ...
};

class World {
 public:
  World();
  // Opens a world made earlier by a World kept with keep() (the demo's
  // command-line tool works on one world across several runs): its accounts
  // and bound files are read back from the folder and a new log socket is
  // bound.
  explicit World(const std::string& existing_root);
  ~World();
  // Leaves the folder in place when the object goes.
  void keep() { keep_ = true; }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The world's folder on the host.
  const std::string& root() const { return root_; }

  // The host path of a sandbox path under /var, /run, /tmp, /lib or one of
  // the world's /etc files ("/var/run/x" is "/run/x"). Any other path is a
  // test failure and maps to a folder nothing binds, never to a host path.
  std::string Path(const std::string& sandbox_path) const;

  // Accounts in the world's passwd and group files. A user's primary group
  // must be added separately when the test needs it by name. Names may be
  // local ("alice"), LDAP ("bob@example.com") or Windows ("CORP\\carol").
  // 0, or negative when the name or id is taken.
  int AddUser(const std::string& name, uid_t uid, gid_t gid, const std::string& gecos = "");
  int AddGroup(const std::string& name, gid_t gid, const std::vector<std::string>& members = {});
  // The primary group of uid in the world's passwd file, or uid itself.
  gid_t PrimaryGid(uid_t uid) const;

  // Files, by sandbox path. WriteFile creates the missing folders (0755,
  // root) and replaces the file with mode. 0 or negative.
  int WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) const;
  int MakeDir(const std::string& path, mode_t mode = 0755) const;
  int Chown(const std::string& path, uid_t uid, gid_t gid) const;
  // The content, or "" when the file cannot be read.
  std::string ReadFile(const std::string& path) const;
  // True for any entry, a dangling link included.
  bool Exists(const std::string& path) const;

  // A real program of the host (e.g. /usr/sbin/postmap) linked at path
  // inside the world. 0 or negative.
  int LinkHostProgram(const std::string& path, const std::string& host_program);
  // A copy of a host file (a built probe, a library for /lib) at path inside
  // the world. 0 or negative.
  int InstallFile(const std::string& host_file, const std::string& path, mode_t mode = 0755);
  // The recording stand-in installed at path: a copy inside the world for
  // paths under /var, /run, /tmp; for another path (e.g. /usr/bin/php) the
  // copy is bound over the host's file, which must exist. 0 or negative.
  int InstallStandin(const std::string& path);
  // Writes the stand-in control file <name>.<key> (exit, stdout, stderr,
  // stdin, sleep, sh: see tests/standins/record_format.h). 0 or negative.
  int SetStandinControl(const std::string& name, const std::string& key, const std::string& text);
  // The stand-ins' runs in order; only those of name when it is given.
  std::vector<StandinCall> StandinCalls(const std::string& name = "") const;

  // Runs program (a path inside the sandbox) with args in a sandbox over this
  // world: private mount, pid, ipc, uts and network namespaces, the world at
  // the fixed paths, the host's /usr and /etc read-only. Nothing started in
  // the sandbox outlives the call: when the program ends (or the time-out
  // kills the sandbox) every process left in it is killed. (In run.cc.)
  RunResult Run(const std::string& program, const std::vector<std::string>& args = {},
                const RunOptions& options = {}) const;
  // Runs /bin/sh -c script: for daemons, whose pid files hold the sandbox's
  // pids, start, signal and check them from inside one script.
  RunResult RunScenario(const std::string& script, const RunOptions& options = {}) const;

  // The lines of the notification log, in order.
  std::vector<std::string> NotificationLines() const;

 private:
  int Create();
  std::vector<std::string> BwrapArgs(const std::string& program, const std::vector<std::string>& args,
                                     const RunOptions& options) const;
  int WriteAccounts() const;

  int Open(const std::string& existing_root);
  int BindLogSocket();
  // Files bound over host paths, one "world file<TAB>sandbox path" a line,
  // so that a reopened world binds them again.
  std::string BindsFile() const { return root_ + "/file-binds"; }
  // The fault seam's counters of the last run with a fault.
  std::string FaultCounterFile() const { return root_ + "/fault-counter"; }

  std::string root_;
  bool keep_ = false;
  // Bound on W/dev-log.sock, the sandbox's /dev/log.
  int log_socket_ = -1;
  std::vector<std::string> passwd_lines_;
  std::vector<std::string> group_lines_;
  // Files bound over host paths: (world file, sandbox path).
  std::vector<std::pair<std::string, std::string>> file_binds_;
};

}  // namespace sandbox
}  // namespace orva
