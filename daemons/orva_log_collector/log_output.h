// Where the collector's events go, all in the log folder:
//   "aggr_maillog"           Postfix's lines in the classic syslog form
//                            (pflogsumm reads it), rotated daily to
//                            "aggr_maillog-YYYYMMDD.xz";
//   "aggr_mail_events"       one JSON mail event per line (log_events.h),
//   "aggr_security_events"   one JSON security event per line; both load
//                            with orva_log_import -t mail / -t security;
//   "aggr_mail_log.db", "aggr_security_log.db" (the current databases):
//                            the same events as rows, exactly as the
//                            importer would load those lines.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#define MAIL_EVENTS_NAME "aggr_mail_events"
#define SECURITY_EVENTS_NAME "aggr_security_events"

// What one pass of the collector writes, and which parts are written. A part
// that failed is tried again on the next pass, the others are not repeated.
struct OutputBatch {
  std::string maillog;                // whole lines, each ending in "\n"
  std::vector<std::string> mail;      // JSON mail events, one per text
  std::vector<std::string> security;  // JSON security events
  enum Part { kMaillog, kMailEvents, kSecurityEvents, kMailDB, kSecurityDB, kParts };
  bool done[kParts] = {};

  bool Empty() const { return maillog.empty() && mail.empty() && security.empty(); }
  bool Finished() const;
};

class LogOutput {
 public:
  // dir: the log folder, ending in "/".
  explicit LogOutput(const std::string& dir) : dir_(dir) {}

  // Writes every part of batch not yet done and marks it done. 0 when all
  // are done, -1 when one failed (logged; call again later).
  int Write(OutputBatch* batch);

  // Moves "aggr_maillog" (when it has lines) to "aggr_maillog-YYYYMMDD",
  // the local date of day, and compresses it with xz into
  // "aggr_maillog-YYYYMMDD.xz" (a name already taken gets "-1", "-2"...
  // before ".xz"). 0, or -1 (logged) when the file could not be moved; a
  // failed compression is logged and leaves the uncompressed file.
  int RotateMaillog(time_t day);

  std::string Path(const char* name) const { return dir_ + name; }

 private:
  // Appends text to the file name (made 0640 when missing). 0 or -1.
  int Append(const char* name, const std::string& text);
  // Inserts the JSON events into the current database of type, under the
  // type's lock, in one transaction. 0 or -1.
  int Insert(int type, const std::vector<std::string>& events);

  std::string dir_;
};
