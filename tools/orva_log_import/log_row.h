// One input line of the log importer and the row it becomes.
//
// A line is one JSON document. The members named by the row layout of the log
// type are taken when they have the right JSON type (a string, or a number the
// JSON reader holds as a signed 32-bit integer); a missing member or one of
// another type gives the default (empty text, 0). Other members are ignored.
//
// Lines are read by a fast reader that understands the plain shape of the
// collector's lines (one flat object, integer numbers, strings with escapes).
// Whatever it is not sure about (comments, real numbers, nested values,
// trailing commas, anything malformed) goes to jsoncpp's Json::Reader, so
// every line gets exactly the result jsoncpp gives, parse errors included.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

// Longest text between the quotes of an SQL string literal: a longer value is
// cut before quoting to the longest prefix whose quoted form fits.
constexpr size_t kMaxQuotedTextBytes = 1023;

// The members of one line, in the column order of the type's INSERT.
struct LogRow {
  static constexpr int kMaxFields = 10;
  struct Field {
    bool is_text = false;
    std::string text;  // the member's string (for text fields)
    int number = 0;    // the member's integer (for integer fields)
    bool present = false;  // the member exists with the right JSON type
  };
  int type = -1;  // LOG_DB_MAIL or LOG_DB_SECURITY
  int count = 0;  // fields used
  Field fields[kMaxFields];
};

// Prepares row for lines of type (LOG_DB_MAIL or LOG_DB_SECURITY). False for
// another type.
bool InitLogRow(int type, LogRow* row);

// Reads one line (size bytes, no line end) into row (prepared by
// InitLogRow). 0, or -1 when the line does not parse as JSON or is not an
// object.
int ParseLogLine(const char* line, size_t size, LogRow* row);

// The two readers behind ParseLogLine, for checks that compare them. The
// fast reader alone: true when it read the line with certainty (row filled as
// ParseLogLine would), false when the line needs jsoncpp (row then holds
// anything). jsoncpp's reader alone: 0 or -1 as ParseLogLine.
bool ParseLogLineFast(const char* line, size_t size, LogRow* row);
int ParseLogLineWithJsoncpp(const char* line, size_t size, LogRow* row);

// The text a field stores: its string up to the first NUL character (values
// are C strings), cut to the longest prefix whose quoted form has at most
// kMaxQuotedTextBytes bytes. Gives the number of bytes kept.
size_t StoredTextLength(const std::string& text);

// The INSERT statement of row as one SQL text: the columns in table order
// and the values as SQL literals (texts quoted with doubled single quotes,
// integers in decimal), ending in ");".
std::string LogRowInsertText(const LogRow& row);

// A prepared INSERT of the same statement, for loading many rows.
class LogRowStatement {
 public:
  LogRowStatement() = default;
  ~LogRowStatement();
  LogRowStatement(const LogRowStatement&) = delete;
  LogRowStatement& operator=(const LogRowStatement&) = delete;

  // Prepares the INSERT of type on db (not owned). SQLite's result code.
  int Prepare(sqlite3* db, int type);
  // Inserts row. SQLite's result code: SQLITE_DONE on success.
  int Insert(const LogRow& row);
  // Releases the statement (also done by the destructor).
  void Finalize();

 private:
  sqlite3_stmt* stmt_ = nullptr;
};
