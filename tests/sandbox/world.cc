#include "tests/sandbox/world.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/package_paths.h"
#include "tests/standins/record_format.h"

namespace fs = std::filesystem;

namespace orva {
namespace sandbox {
namespace {

// System accounts of the host below this id are copied into every world:
// root, the mail servers' accounts (postfix, ...) and their groups.
constexpr unsigned kFirstHostUserId = 1000;

// The folders of the package root that every world has.
const char* const kPackageDirs[] = {
    "/var/packages/Brevant-Server/etc",         "/var/packages/Brevant-Server/target/bin",
    "/var/packages/Brevant-Server/target/sbin", "/var/packages/Brevant-Server/target/etc",
    "/var/packages/Brevant-Server/target/var",  "/var/packages/Brevant-Server/target/app/texts",
    "/var/packages/Brevant-Server/target/lib",
};

// Sandbox path prefixes that the world holds.
const char* const kWorldPrefixes[] = {
    "/var", "/run", "/tmp", "/volume1", "/lib", "/etc/passwd", "/etc/group", "/etc/nsswitch.conf"};

// Matches whole path components: "/var" matches "/var" and "/var/x" but not "/variable".
bool HasPrefix(const std::string& path, const std::string& prefix) {
  return path.compare(0, prefix.size(), prefix) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// A missing or unreadable file reads as "", the same as an empty one.
std::string ReadHostFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "";
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Field n (from 0) of a passwd or group line, or "" when it has fewer.
std::string Field(const std::string& line, int n) {
  // Field("root:x:0:0:...", 2) skips two colons and gives "0". The last field has no closing
  // colon, so find returns npos and substr takes the rest of the line.
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    start = line.find(':', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  return line.substr(start, line.find(':', start) - start);
}

// The lines of a passwd or group file whose id (third field) is below the
// limit.
std::vector<std::string> SystemEntries(const std::string& path) {
  std::vector<std::string> kept;
  std::istringstream lines(ReadHostFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    // Lines without a third field, such as blank lines, are dropped, as are ids of 1000 and above.
    const std::string id = Field(line, 2);
    if (!id.empty() && std::strtoul(id.c_str(), nullptr, 10) < kFirstHostUserId) kept.push_back(line);
  }
  return kept;
}

// True when a line of the file has the name or the id.
bool Taken(const std::vector<std::string>& lines, const std::string& name, unsigned id) {
  for (const std::string& line : lines) {
    // The name and the id are checked separately, so a new name with a used id also counts as
    // taken.
    if (Field(line, 0) == name || Field(line, 2) == std::to_string(id)) return true;
  }
  return false;
}

}  // namespace

const char* BuiltProgramsDir() { return ORVA_BUILD_BIN_DIR; }

World::World() {
  // A failure is recorded, not thrown, so the test goes on with a partial world. root_ stays empty
  // if mkdtemp failed.
  if (Create() < 0) ADD_FAILURE() << "cannot create the sandbox world " << root_;
}

World::World(const std::string& existing_root) {
  if (Open(existing_root) < 0) ADD_FAILURE() << "cannot open the sandbox world " << existing_root;
}

World::~World() {
  if (log_socket_ >= 0) close(log_socket_);
  // keep_ is set by Open, so a reopened world is never deleted. An empty root_ means no folder was
  // ever made.
  if (root_.empty() || keep_) return;
  // Setting this variable to any value keeps the folder and prints its location.
  if (std::getenv("ORVA_SANDBOX_KEEP") != nullptr) {
    std::fprintf(stderr, "sandbox world kept at %s\n", root_.c_str());
    return;
  }
  std::error_code error;
  fs::remove_all(root_, error);  // removes links, never what they point to
  if (error) std::fprintf(stderr, "cannot remove %s: %s\n", root_.c_str(), error.message().c_str());
}

int World::Create() {
  const char* tmpdir = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and non-empty. mkdtemp replaces the six X's in place.
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/orva-world-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return -1;
  root_ = pattern;
  // mkdtemp creates the folder with mode 0700. Mode 0755 lets the non-root accounts inside the
  // sandbox enter it.
  if (chmod(root_.c_str(), 0755) != 0) return -1;

  std::error_code error;
  // /etc is made with a direct mkdir because Path accepts only three files under /etc, not the
  // folder itself.
  if (mkdir((root_ + "/etc").c_str(), 0755) != 0) return -1;
  for (const char* dir : {"/var/lib/orva", "/var/log", "/var/spool", "/run/lock", "/lib"}) {
    if (MakeDir(dir) < 0) return -1;
  }
  for (const char* dir : kPackageDirs) {
    if (MakeDir(dir) < 0) return -1;
  }
  // The cluster's record key, made as the package's installation makes it:
  // 32 random bytes, root's alone. The nodes of a ClusterWorlds share one.
  std::string record_key(32, '\0');
  // A short read from getrandom counts as failure, just like an error return.
  if (getrandom(&record_key[0], record_key.size(), 0) != static_cast<ssize_t>(record_key.size()) ||
      WriteFile(orva::kRecordKeyFile, record_key, 0600) < 0) {
    return -1;
  }
  // /volume1: the appliance's first data volume, shared with its users.
  for (const char* dir : {"/tmp", "/var/tmp", "/volume1"}) {
    if (MakeDir(dir, 01777) < 0) return -1;
  }
  // Relative, so that they resolve inside the world on the host as well.
  fs::create_symlink("../run", root_ + "/var/run", error);
  if (error) return -1;
  fs::create_symlink("../run/lock", root_ + "/var/lock", error);
  if (error) return -1;

  // Must run before AddUser, because Taken checks against these lines and WriteAccounts rewrites
  // the files from them.
  passwd_lines_ = SystemEntries("/etc/passwd");
  group_lines_ = SystemEntries("/etc/group");
  if (AddUser("Brevant-Server", kServiceUid, kServiceGid) < 0) return -1;
  if (AddGroup("Brevant-Server", kServiceGid) < 0) return -1;
  // Every database is looked up in local files only, so lookups inside the sandbox see just the
  // world's passwd and group.
  if (WriteFile("/etc/nsswitch.conf",
                "passwd: files\ngroup: files\nshadow: files\ngshadow: files\nhosts: files\n"
                "networks: files\nprotocols: files\nservices: files\nnetgroup: files\n") < 0) {
    return -1;
  }

  // The built programs and modules at their fixed paths.
  const std::pair<const char*, const char*> built[] = {{ORVA_BUILD_BIN_DIR, kBuiltProgramsPath},
                                                       {ORVA_BUILD_PACKAGE_LIB_DIR, kBuiltPackageLibPath}};
  const char* const installed[] = {kBinDir, kPackageLibDir};
  // Each regular file in a build folder gets a link at the installed folder's path. The link
  // points to the same name under the second path of its pair, not to the host build path.
  for (size_t i = 0; i < std::size(built); ++i) {
    for (const fs::directory_entry& entry : fs::directory_iterator(built[i].first, error)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      fs::create_symlink(std::string(built[i].second) + "/" + name, Path(std::string(installed[i]) + "/" + name),
                         error);
      if (error) return -1;
    }
  }

  // The stand-ins' state, usable by any account a stand-in runs as.
  if (MakeDir(standin::kStateDir) < 0 || MakeDir(standin::kControlDir) < 0) return -1;
  if (WriteFile(standin::kRecordFile, "", 0666) < 0) return -1;

  // Create's result is the result of binding the socket, which must come last.
  return BindLogSocket();
}

int World::Open(const std::string& existing_root) {
  root_ = existing_root;
  keep_ = true;  // never remove a folder this object did not make
  std::istringstream passwd(ReadHostFile(root_ + "/etc/passwd"));
  std::istringstream group(ReadHostFile(root_ + "/etc/group"));
  std::string line;
  while (std::getline(passwd, line)) passwd_lines_.push_back(line);
  while (std::getline(group, line)) group_lines_.push_back(line);
  // A root without both account files is not treated as a world.
  if (passwd_lines_.empty() || group_lines_.empty()) return -1;
  // Re-reads the tab-separated copy and target pairs that InstallStandin appended, so binds
  // survive reopening.
  std::istringstream binds(ReadHostFile(BindsFile()));
  while (std::getline(binds, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) file_binds_.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  // A socket file left by the earlier World would make bind fail; removing it lets this object
  // receive the log.
  unlink((root_ + "/dev-log.sock").c_str());
  return BindLogSocket();
}

int World::BindLogSocket() {
  // A datagram socket delivers one log line per datagram, which is what ParseSyslogDatagram
  // expects. CLOEXEC keeps it out of the programs this process runs.
  log_socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (log_socket_ < 0) return -1;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = root_ + "/dev-log.sock";
  // sun_path must hold the path plus its NUL, so a world root that is too long fails here.
  if (socket_path.size() >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, socket_path.c_str());
  if (bind(log_socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  // Every account may log.
  if (chmod(socket_path.c_str(), 0666) != 0) return -1;
  return 0;
}

std::string World::Path(const std::string& sandbox_path) const {
  std::string path = sandbox_path;
  if (HasPrefix(path, "/var/run")) {
    // "/var/run/x.pid" becomes "/run" + "/x.pid". HasPrefix has already ensured that the next
    // character is '/' or the end.
    path = "/run" + path.substr(8);
  } else if (HasPrefix(path, "/var/lock")) {
    path = "/run/lock" + path.substr(9);
  }
  for (const char* prefix : kWorldPrefixes) {
    if (HasPrefix(path, prefix)) return root_ + path;
  }
  ADD_FAILURE() << sandbox_path << " is not a path of the sandbox world";
  // Even on failure the returned path stays inside the world folder, so a caller's write cannot
  // land elsewhere on the host.
  return root_ + "/not-in-the-world" + path;
}

int World::AddUser(const std::string& name, uid_t uid, gid_t gid, const std::string& gecos) {
  if (Taken(passwd_lines_, name, uid)) {
    ADD_FAILURE() << "user " << name << " or uid " << uid << " already in the world";
    return -1;
  }
  passwd_lines_.push_back(name + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) + ":" + gecos +
                          ":/nonexistent:/usr/sbin/nologin");
  return WriteAccounts();
}

int World::AddGroup(const std::string& name, gid_t gid, const std::vector<std::string>& members) {
  if (Taken(group_lines_, name, gid)) {
    ADD_FAILURE() << "group " << name << " or gid " << gid << " already in the world";
    return -1;
  }
  std::string line = name + ":x:" + std::to_string(gid) + ":";
  // Members are joined by commas. An empty list leaves the line ending in ':'.
  for (size_t i = 0; i < members.size(); ++i) line += (i ? "," : "") + members[i];
  group_lines_.push_back(line);
  return WriteAccounts();
}

gid_t World::PrimaryGid(uid_t uid) const {
  for (const std::string& line : passwd_lines_) {
    if (Field(line, 2) == std::to_string(uid))
      return static_cast<gid_t>(std::strtoul(Field(line, 3).c_str(), nullptr, 10));
  }
  // An unknown uid falls back to a gid equal to the uid.
  return uid;
}

int World::WriteAccounts() const {
  std::string passwd, group;
  for (const std::string& line : passwd_lines_) passwd += line + "\n";
  for (const std::string& line : group_lines_) group += line + "\n";
  // Each file is rewritten in full, in the order the lines were added: the host's entries first,
  // then the world's own.
  if (WriteFile("/etc/passwd", passwd) < 0) return -1;
  return WriteFile("/etc/group", group);
}

int World::WriteFile(const std::string& path, const std::string& content, mode_t mode) const {
  const std::string host_path = Path(path);
  std::error_code error;
  // The error is ignored here; a failure shows up when the stream below fails to open.
  fs::create_directories(fs::path(host_path).parent_path(), error);
  std::ofstream file(host_path, std::ios::binary | std::ios::trunc);
  file << content;
  file.close();
  // The stream is checked after close, so a failed open and a failed write both count. chmod then
  // sets the exact mode regardless of the umask.
  if (!file || chmod(host_path.c_str(), mode) != 0) {
    ADD_FAILURE() << "cannot write " << host_path << ": " << std::strerror(errno);
    return -1;
  }
  return 0;
}

int World::MakeDir(const std::string& path, mode_t mode) const {
  const std::string host_path = Path(path);
  std::error_code error;
  fs::create_directories(host_path, error);
  // chmod, not the umask-filtered mkdir mode.
  if (error || chmod(host_path.c_str(), mode) != 0) {
    ADD_FAILURE() << "cannot make " << host_path << ": " << error.message();
    return -1;
  }
  return 0;
}

int World::Chown(const std::string& path, uid_t uid, gid_t gid) const {
  const std::string host_path = Path(path);
  // lchown changes a link itself, never its target, so a build or host file behind a link is not
  // re-owned.
  if (lchown(host_path.c_str(), uid, gid) != 0) {
    ADD_FAILURE() << "cannot chown " << host_path << ": " << std::strerror(errno);
    return -1;
  }
  return 0;
}

std::string World::ReadFile(const std::string& path) const { return ReadHostFile(Path(path)); }

bool World::Exists(const std::string& path) const {
  struct stat st;
  // lstat, so a dangling link still counts as existing.
  return lstat(Path(path).c_str(), &st) == 0;
}

int World::LinkHostProgram(const std::string& path, const std::string& host_program) {
  if (access(host_program.c_str(), X_OK) != 0) {
    ADD_FAILURE() << host_program << " is not a program of this host";
    return -1;
  }
  const std::string host_path = Path(path);
  std::error_code error;
  fs::create_directories(fs::path(host_path).parent_path(), error);
  // Removes any earlier file or link first, because create_symlink fails when the entry exists.
  fs::remove(host_path, error);
  fs::create_symlink(host_program, host_path, error);
  if (error) {
    ADD_FAILURE() << "cannot link " << host_path << ": " << error.message();
    return -1;
  }
  return 0;
}

int World::InstallFile(const std::string& host_file, const std::string& path, mode_t mode) {
  const std::string host_path = Path(path);
  std::error_code error;
  fs::create_directories(fs::path(host_path).parent_path(), error);
  // The entry may be the link to a built program: replace the link, never
  // write through it into the build.
  fs::remove(host_path, error);
  fs::copy_file(host_file, host_path, fs::copy_options::overwrite_existing, error);
  if (error || chmod(host_path.c_str(), mode) != 0) {
    ADD_FAILURE() << "cannot install " << host_file << " as " << host_path << ": " << error.message();
    return -1;
  }
  return 0;
}

int World::InstallStandin(const std::string& path) {
  for (const char* prefix : {"/var", "/run", "/tmp"}) {
    if (HasPrefix(path, prefix)) return InstallFile(ORVA_STANDIN_PATH, path);
  }
  // Elsewhere (/usr/...) the sandbox can only bind over a file the host has.
  struct stat st;
  if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ADD_FAILURE() << path << ": a stand-in outside /var, /run and /tmp must replace an existing host file";
    return -1;
  }
  // Same base name as the path, for the stand-in to know its name.
  const std::string copy = root_ + "/binds" + path;
  std::error_code error;
  fs::create_directories(fs::path(copy).parent_path(), error);
  fs::copy_file(ORVA_STANDIN_PATH, copy, fs::copy_options::overwrite_existing, error);
  if (error) {
    ADD_FAILURE() << "cannot copy the stand-in to " << copy << ": " << error.message();
    return -1;
  }
  file_binds_.emplace_back(copy, path);
  // Also appended to the binds file, so that a World opened on this root later restores the bind.
  std::ofstream(BindsFile(), std::ios::app) << copy << '\t' << path << '\n';
  return 0;
}

int World::SetStandinControl(const std::string& name, const std::string& key, const std::string& text) {
  // For example, name "x" with key "exit" writes "x.exit" in the control folder. Only the "sh" key
  // gets execute bits.
  return WriteFile(std::string(standin::kControlDir) + "/" + name + "." + key, text, key == "sh" ? 0755 : 0644);
}

std::vector<StandinCall> World::StandinCalls(const std::string& name) const {
  std::vector<StandinCall> calls;
  std::istringstream lines(ReadFile(standin::kRecordFile));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields = standin::SplitRecord(line);
    // A record holds the name, ruid, euid, rgid, egid and input, then the arguments. A line with
    // fewer than six fields is reported and skipped.
    if (fields.size() < 6) {
      ADD_FAILURE() << "bad stand-in record: " << line;
      continue;
    }
    // An empty name selects every call.
    if (!name.empty() && fields[0] != name) continue;
    StandinCall call;
    call.name = fields[0];
    call.ruid = static_cast<uid_t>(std::stoul(fields[1]));
    call.euid = static_cast<uid_t>(std::stoul(fields[2]));
    call.rgid = static_cast<gid_t>(std::stoul(fields[3]));
    call.egid = static_cast<gid_t>(std::stoul(fields[4]));
    call.input = fields[5];
    // Every field after the input is one argument, kept in order.
    call.args.assign(fields.begin() + 6, fields.end());
    calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> World::NotificationLines() const {
  std::vector<std::string> result;
  // One entry per log line; a trailing newline adds no empty entry.
  std::istringstream lines(ReadFile(kNotificationLog));
  std::string line;
  while (std::getline(lines, line)) result.push_back(line);
  return result;
}

}  // namespace sandbox
}  // namespace orva
