// A prepared SQLite statement that finalizes itself (internal to mailsvc).
#pragma once

#include <sqlite3.h>

#include <string>

namespace mailsvc {

class Statement {
 public:
  // Prepares sql on db; ok() tells whether that worked (the reason is in
  // sqlite3_errmsg(db)).
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // Binds text to the 1-based parameter index.
  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int index, sqlite3_int64 number) { sqlite3_bind_int64(stmt_, index, number); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }
  std::string Text(int column) {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column))
                : std::string();
  }
  // The same into *text, keeping its storage.
  void TextInto(int column, std::string* text) {
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    text->assign(data ? reinterpret_cast<const char*>(data) : "", data ? sqlite3_column_bytes(stmt_, column) : 0);
  }
  sqlite3_int64 Int(int column) { return sqlite3_column_int64(stmt_, column); }
  // The statement itself, for column names and counts.
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace mailsvc
