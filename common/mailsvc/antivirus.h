// The anti-virus component of the mail-service library: the status store
// that the administration pages read, the optional signature databases and
// the running clamd. orva_antivirus drives it.
#pragma once

#include <cstdint>

// Status values the controller reports to the status store. Only these four
// are used by the tools; what each one shows is the store's business.
enum ANTI_VIRUS_STATUS {
  ANTI_VIRUS_STATUS_RUNNING = 2,            // cleared when the supervised clamd has ended
  ANTI_VIRUS_STATUS_UPDATING = 3,           // cleared when an update or reload has finished
  ANTI_VIRUS_STATUS_DB_DOWNLOADING = 4,     // set before the first download at start
  ANTI_VIRUS_STATUS_DB_DOWNLOAD_FAIL = 5,   // set when freshclam ended with status 52
};

// True when the anti-virus engine may run on this machine.
bool IsSupportAntiVirus();

// Every operation is a class-level call on the one status store and engine
// of the package; no object is made.
class AntiVirus {
 public:
  // Records `status` in the status store. 0 on success, negative on failure.
  static int AntiVirusStatusSet(const ANTI_VIRUS_STATUS& status);
  // Removes `status` from the status store. 0 on success, negative on failure.
  static int AntiVirusStatusClear(const ANTI_VIRUS_STATUS& status);
  // Makes the running clamd reload its databases. 0 on success, negative
  // when clamd could not be reached.
  static int ReloadClamd();
  // Total number of signatures in the installed databases; 0 when none can
  // be counted.
  static int64_t AllDBPatternNumGet();
  // Puts the Safe Browsing database in place for clamd. 0 on success,
  // negative on failure.
  static int SafeBrowsingDBLoad();
  // Takes the Safe Browsing database out. 0 on success (also when it was
  // not there), negative on failure.
  static int SafeBrowsingDBUnload();
  // Puts the extra (unofficial) signature databases in place for clamd.
  // 0 on success, negative on failure.
  static int ExtraDBLoad();
  // Takes the extra signature databases out. 0 on success (also when they
  // were not there), negative on failure.
  static int ExtraDBUnload();

  AntiVirus() = delete;
};
