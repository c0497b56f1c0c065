// The anti-virus component over the real ClamAV layout of the package:
//
// - support: the engine "target/sbin/clamd" is installed (executable);
// - status store: one record "antivirus/status/<value>" per status set, in
//   the mail-service store, holding the time it was set; clearing removes it;
// - reload: SIGUSR2 to the pid in "/var/run/brevant_server/clamd.pid", on
//   which clamd reloads its signature databases;
// - optional databases: clamd loads every database in
//   "target/share/clamav/". The Safe Browsing database ("safebrowsing.cvd"
//   or ".cld") and the extra signatures (every other signature file that is
//   not one of the official main, daily, bytecode) are taken out by moving
//   them to "target/share/clamav-disabled/" (extra ones into its "extra/"
//   folder) and put back by moving them in again, so a switch turned off and
//   on again needs no new download;
// - pattern count: the signature count of each .cvd/.cld/.cud header plus
//   the signature lines of each text database in the database folder.
#include "common/mailsvc/antivirus.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/store.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/olibc_str.h"
#include "mailsvc/antivirus_testing.h"
#include "platform/process.h"

namespace {

constexpr char kClamd[] = "/var/packages/Brevant-Server/target/sbin/clamd";
constexpr char kClamdPidFile[] = "/var/run/brevant_server/clamd.pid";
constexpr char kDatabaseDir[] = "/var/packages/Brevant-Server/target/share/clamav";
constexpr char kDisabledDir[] = "/var/packages/Brevant-Server/target/share/clamav-disabled";
constexpr char kStatusPrefix[] = "antivirus/status/";
constexpr size_t kCvdHeaderSize = 512;

const char* const kOfficialNames[] = {"main", "daily", "bytecode", "safebrowsing"};
const char* const kPackedExtensions[] = {"cvd", "cld", "cud"};
// Text databases whose every non-comment line is one signature.
const char* const kTextExtensions[] = {"hdb", "hsb", "hdu", "hsu", "mdb", "msb", "mdu", "msu", "ndb", "ndu",
                                       "ldb", "ldu", "cdb", "idb", "pdb", "gdb", "wdb", "ftm", "crb"};

std::string& Root() {
  static std::string root;
  return root;
}

std::string At(const std::string& path) { return Root() + path; }

std::string Extension(const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

template <size_t N>
bool OneOf(const std::string& text, const char* const (&list)[N]) {
  for (const char* item : list) {
    if (text == item) return true;
  }
  return false;
}

bool IsPacked(const std::string& name) { return OneOf(Extension(name), kPackedExtensions); }
bool IsSignatureFile(const std::string& name) { return IsPacked(name) || OneOf(Extension(name), kTextExtensions); }
bool IsSafeBrowsing(const std::string& name) { return IsPacked(name) && Stem(name) == "safebrowsing"; }
bool IsExtra(const std::string& name) { return IsSignatureFile(name) && !(IsPacked(name) && OneOf(Stem(name), kOfficialNames)); }

struct ListFree {
  void operator()(OLIBC_SZLIST* list) const { OLIBCSzListFree(list); }
};

// The regular files of dir (bare names, sorted); empty when dir is missing.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (!OLIBCFileCheckDir(dir.c_str())) return names;
  std::unique_ptr<OLIBC_SZLIST, ListFree> list(OLIBCSzListAlloc(512));
  if (!list || OLIBCFileEnumDir(dir.c_str(), nullptr, list.get(), 130) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot list %s", dir.c_str());
    return names;
  }
  for (int i = 0; i < OLIBCSzListCount(list.get()); ++i) names.push_back(OLIBCSzListGet(list.get(), i));
  return names;
}

int MakeDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return 0;
  MAILLOG(LOG_ERROR_LEVEL, "cannot create %s, %s", dir.c_str(), strerror(errno));
  return -1;
}

// Moves the files of from that match into to. The number moved, -1 when a
// move failed (logged).
int MoveFiles(const std::string& from, const std::string& to, bool (*match)(const std::string&)) {
  int moved = 0;
  for (const std::string& name : Files(from)) {
    if (!match(name)) continue;
    if (moved == 0 && MakeDir(to) < 0) return -1;
    const std::string source = from + "/" + name;
    const std::string target = to + "/" + name;
    if (rename(source.c_str(), target.c_str()) != 0) {
      MAILLOG(LOG_ERROR_LEVEL, "cannot move %s to %s, %s", source.c_str(), target.c_str(), strerror(errno));
      return -1;
    }
    ++moved;
  }
  return moved;
}

bool AnyIn(const std::string& dir, bool (*match)(const std::string&)) {
  for (const std::string& name : Files(dir)) {
    if (match(name)) return true;
  }
  return false;
}

// Puts the databases that match back into the database folder: 0 when at
// least one is in place afterwards, -1 otherwise.
int Load(const std::string& parked, bool (*match)(const std::string&), const char* what) {
  if (MoveFiles(parked, At(kDatabaseDir), match) < 0) return -1;
  if (!AnyIn(At(kDatabaseDir), match)) {
    MAILLOG(LOG_ERROR_LEVEL, "no %s database to load", what);
    return -1;
  }
  return 0;
}

int Unload(const std::string& parked, bool (*match)(const std::string&)) {
  if (!AnyIn(At(kDatabaseDir), match)) return 0;
  if (MakeDir(At(kDisabledDir)) < 0) return -1;
  return MoveFiles(At(kDatabaseDir), parked, match) < 0 ? -1 : 0;
}

// The signature count of a packed database's header
// "ClamAV-VDB:<time>:<version>:<signatures>:...".
int64_t PackedCount(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char header[kCvdHeaderSize + 1] = {};
  file.read(header, kCvdHeaderSize);
  std::vector<std::string> fields;
  std::string field;
  for (const char* c = header; *c; ++c) {
    if (*c == ':') {
      fields.push_back(field);
      field.clear();
    } else {
      field += *c;
    }
  }
  fields.push_back(field);
  if (fields.size() < 4 || fields[0] != "ClamAV-VDB") return 0;
  char* end = nullptr;
  long long count = strtoll(fields[3].c_str(), &end, 10);
  return end != fields[3].c_str() && count > 0 ? count : 0;
}

int64_t TextCount(const std::string& path) {
  std::ifstream file(path);
  int64_t count = 0;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] != '#' && line != "\r") ++count;
  }
  return count;
}

}  // namespace

void mailsvc::testing::SetAntiVirusRoot(const std::string& root) { Root() = root; }

bool IsSupportAntiVirus() { return access(At(kClamd).c_str(), X_OK) == 0; }

int AntiVirus::AntiVirusStatusSet(const ANTI_VIRUS_STATUS& status) {
  const std::string key = kStatusPrefix + std::to_string(static_cast<int>(status));
  return mailsvc::BackendStore().Put(key, std::to_string(time(nullptr))) < 0 ? -1 : 0;
}

int AntiVirus::AntiVirusStatusClear(const ANTI_VIRUS_STATUS& status) {
  const std::string key = kStatusPrefix + std::to_string(static_cast<int>(status));
  return mailsvc::BackendStore().Delete(key) < 0 ? -1 : 0;
}

int AntiVirus::ReloadClamd() {
  // The pid file's folder is the service account's: a pid that is not a
  // running clamd of root or that account is left alone.
  const std::string pid_file = At(kClamdPidFile);
  int rc = orva_platform::SignalProgramByPidFile(pid_file.c_str(), "clamd", SIGUSR2);
  if (rc == orva_platform::kNotTheProgram) {
    MAILLOG(LOG_ERROR_LEVEL, "pid in %s is not a running clamd, left alone", pid_file.c_str());
  } else if (rc == -1) {
    MAILLOG(LOG_ERROR_LEVEL, "reload of clamd failed: %m");
  }
  return rc < 0 ? -1 : 0;
}

int64_t AntiVirus::AllDBPatternNumGet() {
  int64_t total = 0;
  const std::string dir = At(kDatabaseDir);
  for (const std::string& name : Files(dir)) {
    if (IsPacked(name)) {
      total += PackedCount(dir + "/" + name);
    } else if (IsSignatureFile(name)) {
      total += TextCount(dir + "/" + name);
    }
  }
  return total;
}

int AntiVirus::SafeBrowsingDBLoad() { return Load(At(kDisabledDir), IsSafeBrowsing, "Safe Browsing"); }

int AntiVirus::SafeBrowsingDBUnload() { return Unload(At(kDisabledDir), IsSafeBrowsing); }

int AntiVirus::ExtraDBLoad() { return Load(At(kDisabledDir) + "/extra", IsExtra, "extra signature"); }

int AntiVirus::ExtraDBUnload() { return Unload(At(kDisabledDir) + "/extra", IsExtra); }
