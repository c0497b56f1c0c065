// What the log exporter reads from an archive database before moving it:
// the date range of its rows, and the name that range gives it in the
// shared folder.
#pragma once

#include <ctime>
#include <string>

// The newest (max true) or oldest (max false) `date` of the type's table in
// the database at path, read as a signed 32-bit value. 0 on any failure
// (wrong type, connect, prepare: each logged) and for a table without rows.
// A step that ends in an error is logged; the value read so far is kept.
// A missing file is created empty by the database handler, so callers check
// that it exists first.
time_t getLogDBDateBound(int type, const std::string& path, bool max);

// The exported name of an archive database whose rows span oldest..newest:
// both dates as "%Y%m%d_" in local time, then archive_name, for example
// "20240101_20240131_archive_mail_log.db".
std::string archiveDBExportName(time_t oldest, time_t newest, const std::string& archive_name);
