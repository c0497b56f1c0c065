// orva_antivirus: the controller of the mail server's ClamAV engine.
//
// Command line: orva_antivirus start|stop|update|reload
//   start   starts clamd under a supervising controller process (which keeps
//           "/var/run/brevant_server/orva_antivirus.pid" and lives exactly as
//           long as that clamd), downloading the signatures first when the
//           databases are not ready;
//   stop    sends SIGTERM to the supervisor and to clamd;
//   update  downloads signatures with freshclam (and the extra unofficial
//           signatures when they are enabled) and refreshes the version cache;
//   reload  applies the optional-database switches, downloads when the
//           databases are not ready, makes clamd reload and refreshes the cache.
// Output: the usage line "usage: {start|stop|update}" for a bad command line;
// the version cache "target/var/cache/clamav/antivirus_info.cache" (JSON).
// Exit status: 0 on success (also when start finds a supervisor running, and
// always for stop); 255 for a bad command line, an unsupported engine, or a
// failed start or download.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <json/json.h>

#include <sstream>
#include <string>

#include "common/log_line.h"
#include "common/mailsvc/antivirus.h"
#include "common/mailsvc/conf.h"
#include "common/package_paths.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_proc.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "tools/orva_antivirus/version_info.h"

namespace {

constexpr char kControllerPidFile[] = "/var/run/brevant_server/orva_antivirus.pid";
constexpr char kClamdPidFile[] = "/var/run/brevant_server/clamd.pid";
constexpr char kDownloadPidFile[] = "/var/run/brevant_server/orva_freshclam.pid";
constexpr char kClamd[] = "/var/packages/Brevant-Server/target/sbin/clamd";
constexpr char kFreshclam[] = "/var/packages/Brevant-Server/target/bin/freshclam";
constexpr char kUnofficialSigs[] = "/var/packages/Brevant-Server/target/bin/clamav-unofficial-sigs.sh";
constexpr char kSigtool[] = "/var/packages/Brevant-Server/target/bin/sigtool";
constexpr char kDatabaseDir[] = "/var/packages/Brevant-Server/target/share/clamav/";
constexpr char kInfoCache[] = "/var/packages/Brevant-Server/target/var/cache/clamav/antivirus_info.cache";

constexpr char kExtraSignatureKey[] = "anti_virus_enable_extra_signature";
constexpr char kSafeBrowsingKey[] = "anti_virus_enable_google_safebrowsing";
constexpr char kLastUpdateKey[] = "anti_virus_last_update_time";

constexpr int kDownloadFailedStatus = 52;  // freshclam could not download
constexpr const char* kBaseDatabases[] = {"main", "daily", "bytecode"};

// The clamd started by the supervisor, for its SIGTERM handler.
volatile pid_t g_clamd_pid = 0;
// The service account's uid, for the handler's check of clamd's owner.
uid_t g_service_uid = 0;

// Reads a pid file with async-signal-safe calls only; 0 when there is none.
pid_t ReadPidInHandler(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  pid_t pid = 0;
  for (ssize_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (pid > 0x3fffffff / 10) return 0;
    pid = pid * 10 + (text[i] - '0');
  }
  return pid;
}

// SIGTERM of the supervisor: stops its clamd (the one it started and the one
// clamd's own pid file names, when that pid is a clamd of root or the service
// account: the file's folder is the service account's), gives up its pid
// file and ends.
void StopSupervisor(int) {
  if (g_clamd_pid > 0) kill(g_clamd_pid, SIGTERM);
  pid_t clamd = ReadPidInHandler(kClamdPidFile);
  if (clamd > 0) orva_platform::SignalProgram(clamd, "clamd", g_service_uid, SIGTERM);
  unlink(kControllerPidFile);
  _exit(0);
}

bool DatabasePresent(const char* name) {
  const std::string prefix = std::string(kDatabaseDir) + name;
  return access((prefix + ".cvd").c_str(), F_OK) == 0 || access((prefix + ".cld").c_str(), F_OK) == 0;
}

// Fills the three version members from `sigtool --version`. 0, -1 when the
// program cannot be started (logged).
int parseVersionInfo(Json::Value& info) {
  FILE* pipe = OLIBCPopen(kSigtool, "r", "--version", nullptr);
  if (!pipe) {
    MAILLOG(LOG_ERROR_LEVEL, "Execute %s --version error", kSigtool);
    return -1;
  }
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    if (!strstr(line, "ClamAV")) continue;
    VersionInfo version;
    ParseVersionLine(line, &version);
    info["engine_version"] = version.engine_version;
    info["virus_data_version"] = version.virus_data_version;
    info["release_time"] = version.release_time;
    break;
  }
  OLIBCPclose(pipe);
  return 0;
}

// The five members of the cache. 0, -1 when the version is unavailable.
int GetAntiVirusInfo(Json::Value& info) {
  if (parseVersionInfo(info) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "parseVersionInfo error");
    return -1;
  }
  info["total_virus_pattern"] = static_cast<Json::Int64>(AntiVirus::AllDBPatternNumGet());
  std::string stored;
  if (mailConfGet(kLastUpdateKey, stored) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "mailConfGet error %s", stored.c_str());
  }
  info["last_updated_time"] = LastUpdatedTime(stored, info["release_time"].asString());
  return 0;
}

// Replaces the cache file whole with info. 0, -1 (logged).
int DumpAntiVirusInfo(const Json::Value& info) {
  std::ostringstream text;
  Json::StyledStreamWriter writer("\t");
  writer.write(text, info);
  // Replaced whole, so that the administration pages never read half a file.
  if (orva_platform::ReplaceFileContents(kInfoCache, text.str(), orva_platform::ReplaceOptions()) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Open file: %s error", kInfoCache);
    return -1;
  }
  return 0;
}

// Cache generation. 0, -1 (logged).
int GenerateAntiVirusInfoCache() {
  Json::Value info(Json::objectValue);
  info["engine_version"] = "";
  info["virus_data_version"] = "";
  info["release_time"] = "";
  info["total_virus_pattern"] = static_cast<Json::Int64>(0);
  info["last_updated_time"] = "";
  if (GetAntiVirusInfo(info) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "antivirus info parsing error");
    return -1;
  }
  if (DumpAntiVirusInfo(info) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "antivirus info cache dump error");
    return -1;
  }
  return 0;
}

// Readiness check; also loads or unloads the optional databases.
bool IsVirusDBReady() {
  const bool safe_browsing = mailConfCheckKeyValue(kSafeBrowsingKey, "yes");
  const bool extra = mailConfCheckKeyValue(kExtraSignatureKey, "yes");
  bool ready = true;
  if (access(kInfoCache, F_OK) != 0) {
    for (const char* name : kBaseDatabases) {
      if (!DatabasePresent(name)) {
        ready = false;
        break;
      }
    }
    if (ready && GenerateAntiVirusInfoCache() < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "generate antivirus info cache error");
      ready = false;
    }
  }
  if (safe_browsing) {
    if (AntiVirus::SafeBrowsingDBLoad() < 0) ready = false;
  } else {
    AntiVirus::SafeBrowsingDBUnload();
  }
  if (extra) {
    if (AntiVirus::ExtraDBLoad() < 0) ready = false;
  } else {
    AntiVirus::ExtraDBUnload();
  }
  return ready;
}

// Download: freshclam, then the unofficial signatures when enabled.
// 0, -1 (logged).
int DownloadVirusDB() {
  const bool extra = mailConfCheckKeyValue(kExtraSignatureKey, "yes");
  if (!IsSupportAntiVirus()) {
    MAILLOG(LOG_ERROR_LEVEL, "not support anti-virus");
    return -1;
  }
  // The marker names this process and is in place before freshclam starts,
  // so that it covers the whole download (its result is not looked at).
  OLIBCProcPidFileCreate(kDownloadPidFile);
  // A freshclam that cannot be started (the platform logs why) is a failed
  // download, never a finished one.
  const char* const argv[] = {"freshclam", nullptr};
  pid_t child = orva_platform::StartProcess(kFreshclam, argv, -1, -1);
  if (child < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fork fail");
    unlink(kDownloadPidFile);
    return -1;
  }
  // A failed wait counts as a finished download, as an end by a signal does.
  const int status = orva_platform::WaitProcess(child);
  int result = 0;
  if (status == kDownloadFailedStatus) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to download clamav database");
    if (AntiVirus::AntiVirusStatusSet(ANTI_VIRUS_STATUS_DB_DOWNLOAD_FAIL) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "Failed to set antivirus status");
    }
    result = -1;
  } else if (extra && OLIBCExec(kUnofficialSigs, nullptr, nullptr, nullptr, nullptr) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to download unoffical clamav sigs");
    result = -1;
  }
  unlink(kDownloadPidFile);
  return result;
}

// Runs clamd and waits for it; the rest of the supervisor's life. clamd
// starts with default signal handling and none of the supervisor's open
// descriptors (the store's among them).
void SuperviseClamd() {
  const char* const argv[] = {"clamd", nullptr};
  pid_t child = orva_platform::StartProcess(kClamd, argv, -1, -1);
  if (child < 0) {
    // The platform has logged whether the fork or the exec failed, and why.
    MAILLOG(LOG_ERROR_LEVEL, "fork process fail");
    return;
  }
  g_clamd_pid = child;
  orva_platform::WaitProcess(child);
}

int StartAntiVirus() {
  if (!IsSupportAntiVirus()) {
    MAILLOG(LOG_ERROR_LEVEL, "not support anti-virus");
    return -1;
  }
  if (OLIBCProcAliveByPidFile(kControllerPidFile)) {
    MAILLOG(LOG_NOTE_LEVEL, "anti-virus is already starting");
    return 0;
  }
  pid_t child = OLIBCProcFork();
  if (child < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to fork");
    return -1;
  }
  if (child > 0) return 0;
  // The child leaves at once; its child is the supervisor, so the caller is
  // not kept waiting and the supervisor is not its child.
  pid_t supervisor = OLIBCProcFork();
  if (supervisor != 0) _exit(supervisor > 0 ? 0 : 255);

  gid_t service_gid = 0;
  uid_t service_uid = 0;
  if (ORVAUserGetUGID(orva::kServiceAccount, &service_uid, &service_gid) == 0) g_service_uid = service_uid;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = StopSupervisor;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(SIGTERM, &action, nullptr) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "register SIGTERM handler fail");
    unlink(kControllerPidFile);
    return -1;
  }
  if (OLIBCProcPidFileCreate(kControllerPidFile) < 0) {
    unlink(kControllerPidFile);
    return -1;
  }
  if (!IsVirusDBReady()) {
    if (AntiVirus::AntiVirusStatusSet(ANTI_VIRUS_STATUS_DB_DOWNLOADING) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "Failed to set antivirus status");
    }
    if (DownloadVirusDB() < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "Failed to download database before starting clamav, abort");
      unlink(kControllerPidFile);
      return -1;
    }
  }
  if (GenerateAntiVirusInfoCache() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "generate antivirus info cache error");
  }
  SuperviseClamd();
  AntiVirus::AntiVirusStatusClear(ANTI_VIRUS_STATUS_RUNNING);
  unlink(kControllerPidFile);
  return 0;
}

// SIGTERM to the program a pid file names, unless that pid is stale or
// another program's or user's (the pid files' folder is the service
// account's): that one is logged and left alone.
void StopByPidFile(const char* pid_file, const char* program) {
  if (orva_platform::SignalProgramByPidFile(pid_file, program, SIGTERM) == orva_platform::kNotTheProgram) {
    MAILLOG(LOG_ERROR_LEVEL, "pid in %s is not a running %s, left alone", pid_file, program);
  }
}

int StopAntiVirus() {
  StopByPidFile(kControllerPidFile, "orva_antivirus");
  StopByPidFile(kClamdPidFile, "clamd");
  return 0;
}

int UpdateAntiVirus() {
  if (DownloadVirusDB() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to download database");
    return -1;
  }
  if (GenerateAntiVirusInfoCache() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "generate antivirus info cache error");
  }
  AntiVirus::AntiVirusStatusClear(ANTI_VIRUS_STATUS_UPDATING);
  return 0;
}

int ReloadAntiVirus() {
  if (!IsVirusDBReady() && DownloadVirusDB() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to download virus database");
    return -1;
  }
  AntiVirus::ReloadClamd();
  if (GenerateAntiVirusInfoCache() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "generate antivirus info cache error");
  }
  AntiVirus::AntiVirusStatusClear(ANTI_VIRUS_STATUS_UPDATING);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string command = argv[1];
    if (command == "start") return StartAntiVirus();
    if (command == "stop") return StopAntiVirus();
    if (command == "update") return UpdateAntiVirus();
    if (command == "reload") return ReloadAntiVirus();
  }
  printf("usage: {start|stop|update}\n");
  return -1;
}
