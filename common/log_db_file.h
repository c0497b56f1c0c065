// Removing a log database file together with the companion files SQLite
// keeps beside it. A journal left behind would be taken for the journal of
// the next database made under the same name and rolled back into it.
#pragma once

#include <string>

// Removes path and its "-journal", "-wal" and "-shm" companions. A missing
// file is no error. 0, or -1 when one of them cannot be removed (logged).
int removeLogDBFile(const std::string& path);

// The header word SQLite keeps for the application ("PRAGMA user_version")
// of the database at path, read without changing the file. 0 when the file
// does not exist; -1 when it cannot be read (logged).
long long readLogDBUserVersion(const std::string& path);
