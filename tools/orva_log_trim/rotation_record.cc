#include "tools/orva_log_trim/rotation_record.h"

#include <cstdlib>

#include "common/log_line.h"
#include "common/orva_log.h"
#include "common/platform/olibc_file.h"

namespace {

const char kMovedMark[] = "moved_mark";
const char kArchiveRowsBefore[] = "archive_rows_before";

// The number stored under key; fallback when the key is absent or empty.
int ReadNumber(const std::string& path, const char* key, long long fallback, long long* value) {
  char buffer[64];
  int found = OLIBCFileGetKeyValue(path.c_str(), key, buffer, sizeof(buffer), 0);
  if (found < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read [%s] from [%s]", key, path.c_str());
    return -1;
  }
  *value = found == 1 && buffer[0] ? strtoll(buffer, nullptr, 10) : fallback;
  return 0;
}

}  // namespace

std::string RotationRecordPath() { return std::string(LOG_DB_DIR) + "/mail_log_rotation.state"; }

int ReadRotationRecord(RotationRecord* record) {
  *record = RotationRecord();
  std::string path = RotationRecordPath();
  if (!OLIBCFileExist(path.c_str())) return 0;
  if (ReadNumber(path, kMovedMark, 0, &record->moved_mark) != 0) return -1;
  return ReadNumber(path, kArchiveRowsBefore, -1, &record->archive_rows_before);
}

int WriteRotationRecord(const RotationRecord& record) {
  std::string path = RotationRecordPath();
  std::string pending =
      record.archive_rows_before < 0 ? "" : std::to_string(record.archive_rows_before);
  // The pending archive mark goes first: a run cut short between the two
  // writes then only deletes from the current database again, which finds
  // nothing left to delete.
  if (OLIBCFileSetKeyValue(path.c_str(), kArchiveRowsBefore, pending.c_str(), "%s= %s\n") < 0 ||
      OLIBCFileSetKeyValue(path.c_str(), kMovedMark, std::to_string(record.moved_mark).c_str(),
                           "%s= %s\n") < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write the rotation record [%s]", path.c_str());
    return -1;
  }
  return 0;
}
