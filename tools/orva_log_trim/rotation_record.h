// What the rotation records so that a run that was cut short (killed, power
// lost, a failing step) is finished by the next run instead of moving rows a
// second time.
//
// The main database, the archive database and the current database are three
// files that cannot change in one step. The rotation therefore keeps:
// - in the header of the new main database ("PRAGMA user_version"), written
//   before it is renamed into place: the run's mark, the cut-off whose rows
//   it holds, made unique by counting up from the last mark when another run
//   moves rows on the same day (getRoundTime of a mark gives its cut-off
//   back). The rename makes the new rows and this mark appear together.
// - in the record file "<log folder>/mail_log_rotation.state" (key-value
//   lines, replaced whole):
//     "moved_mark"          the mark of the last main database whose rows are
//                           gone from the current database (written once
//                           that delete committed);
//     "archive_rows_before" while a run may be adding rows to the archive
//                           database: the archive's last rowid before it.
//
// At the start of a run: a main mark that differs from "moved_mark" means
// the last rename happened but the current database may still hold the moved
// rows, so those below the mark's cut-off are deleted (not copied again);
// otherwise a pending "archive_rows_before" means the last run stopped before
// its rename, so the archive rows it added are deleted again.
#pragma once

#include <string>

struct RotationRecord {
  long long moved_mark = 0;           // 0: none recorded
  long long archive_rows_before = -1; // -1: no archive insert pending
};

// The record file's path.
std::string RotationRecordPath();

// Reads the record; a missing file is an empty record. 0, or -1 (logged).
int ReadRotationRecord(RotationRecord* record);
// Writes the record (the file is replaced whole). 0, or -1 (logged).
int WriteRotationRecord(const RotationRecord& record);
