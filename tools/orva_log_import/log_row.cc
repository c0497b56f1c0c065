#include "tools/orva_log_import/log_row.h"

#include <json/json.h>

#include <cstring>
#include <exception>

#include "common/orva_log.h"

namespace {

struct ColumnSpec {
  template <size_t N>
  constexpr ColumnSpec(const char (&member)[N], const char* table_column, bool text)
      : key(member), key_size(N - 1), column(table_column), is_text(text) {}
  const char* key;  // member of the input line
  size_t key_size;
  const char* column;  // column of the table
  bool is_text;
};

// Columns in the order of the INSERT (the table's order).
const ColumnSpec kMailColumns[] = {
    {"MESSID", "message_id", true}, {"QUEID", "queue_id", true},  {"TIMESTAMP", "date", false},
    {"SENDER", "mail_from", true},  {"RECEIVER", "mail_to", true}, {"SIZE", "size", false},
    {"STATUS", "status", false},    {"HOST", "host", true},        {"SUBJECT", "subject", true},
    {"ORIMAILTO", "ori_mail_to", true},
};
const ColumnSpec kSecurityColumns[] = {
    {"MailTimeStamp", "date", false}, {"from", "src", true}, {"type", "type", true},
    {"event", "event", true},         {"HOST", "host", true}, {"SUBJECT", "subject", true},
};

const ColumnSpec* Columns(int type, int* count) {
  if (type == LOG_DB_MAIL) {
    *count = sizeof(kMailColumns) / sizeof(kMailColumns[0]);
    return kMailColumns;
  }
  if (type == LOG_DB_SECURITY) {
    *count = sizeof(kSecurityColumns) / sizeof(kSecurityColumns[0]);
    return kSecurityColumns;
  }
  *count = 0;
  return nullptr;
}

// "INSERT INTO <table> (<columns>) VALUES (" for type.
std::string InsertHead(int type) {
  int count = 0;
  const ColumnSpec* columns = Columns(type, &count);
  std::string sql = "INSERT INTO " + getLogDBTableName(type) + " (";
  for (int i = 0; i < count; ++i) {
    if (i) sql += ", ";
    sql += columns[i].column;
  }
  return sql + ") VALUES (";
}

void ClearFields(LogRow* row) {
  for (int i = 0; i < row->count; ++i) {
    row->fields[i].present = false;
    row->fields[i].text.clear();
    row->fields[i].number = 0;
  }
}

// The field that receives member key, or null when the key is not a column.
// The search starts at column *next and goes round; *next becomes the column
// after the one found, since members mostly come in column order.
LogRow::Field* FieldOf(LogRow* row, const char* key, size_t size, int* next) {
  int count = 0;
  const ColumnSpec* columns = Columns(row->type, &count);
  int i = *next < count ? *next : 0;
  for (int tried = 0; tried < count; ++tried, i = i + 1 < count ? i + 1 : 0) {
    if (columns[i].key_size == size && memcmp(columns[i].key, key, size) == 0) {
      *next = i + 1;
      return &row->fields[i];
    }
  }
  return nullptr;
}

}  // namespace

// ---- The reference: jsoncpp's reader -------------------------------------

int ParseLogLineWithJsoncpp(const char* line, size_t size, LogRow* row) {
  ClearFields(row);
  Json::Value root;
  Json::Reader reader;
  try {
    if (!reader.parse(line, line + size, root, false)) return -1;
  } catch (const std::exception&) {
    // jsoncpp throws for nesting deeper than it allows: not a parsable line.
    return -1;
  }
  // Each line carries one event as an object; anything else is not a log line.
  if (!root.isObject()) return -1;
  int count = 0;
  const ColumnSpec* columns = Columns(row->type, &count);
  for (int i = 0; i < count; ++i) {
    const Json::Value& member = root[columns[i].key];
    LogRow::Field& field = row->fields[i];
    if (field.is_text && member.isString()) {
      field.text = member.asString();
      field.present = true;
    } else if (!field.is_text && member.isInt()) {
      field.number = member.asInt();
      field.present = true;
    }
  }
  return 0;
}

namespace {

// ---- The fast reader -----------------------------------------------------
//
// Accepts only what it can read with certainty to the same result as
// jsoncpp; on anything else it answers kUnsure and the line goes to jsoncpp.

enum Scan { kSure, kUnsure };

class FastReader {
 public:
  FastReader(const char* begin, const char* end, LogRow* row) : p_(begin), end_(end), row_(row) {}

  Scan Read() {
    SkipSpaces();
    if (!Take('{')) return kUnsure;
    SkipSpaces();
    if (Take('}')) return AtEnd();
    for (;;) {
      if (!Take('"')) return kUnsure;
      const char* key = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
      if (p_ == end_ || *p_ == '\\') return kUnsure;
      size_t key_size = static_cast<size_t>(p_ - key);
      ++p_;
      SkipSpaces();
      if (!Take(':')) return kUnsure;
      SkipSpaces();
      if (ReadValue(FieldOf(row_, key, key_size, &next_column_)) != kSure) return kUnsure;
      SkipSpaces();
      if (Take('}')) return AtEnd();
      if (!Take(',')) return kUnsure;
      SkipSpaces();
    }
  }

 private:
  // The first c at or after from, or end_.
  const char* Find(const char* from, char c) const {
    const void* found = memchr(from, c, static_cast<size_t>(end_ - from));
    return found ? static_cast<const char*>(found) : end_;
  }

  // jsoncpp's blanks.
  void SkipSpaces() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
  }
  bool Take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // jsoncpp ignores what follows the document; only blanks are taken here.
  Scan AtEnd() {
    SkipSpaces();
    return p_ == end_ ? kSure : kUnsure;
  }

  // Reads one value into field (null: a member that is not a column). A
  // later member of the same name replaces an earlier one, as in jsoncpp.
  Scan ReadValue(LogRow::Field* field) {
    if (p_ == end_) return kUnsure;
    char c = *p_;
    if (c == '"') {
      std::string* out = field && field->is_text ? &field->text : &scratch_;
      out->clear();
      if (ReadString(out) != kSure) return kUnsure;
      if (field) field->present = field->is_text;
      if (field && !field->is_text) field->number = 0;
      return kSure;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      int number = 0;
      bool fits = false;
      if (ReadInteger(&number, &fits) != kSure) return kUnsure;
      if (field) {
        field->text.clear();
        field->present = !field->is_text && fits;
        field->number = field->present ? number : 0;
      }
      return kSure;
    }
    if (Literal("true") || Literal("false") || Literal("null")) {
      if (field) {
        field->present = false;
        field->text.clear();
        field->number = 0;
      }
      return kSure;
    }
    return kUnsure;  // objects, arrays, anything else
  }

  bool Literal(const char* word) {
    size_t size = strlen(word);
    if (static_cast<size_t>(end_ - p_) < size || memcmp(p_, word, size) != 0) return false;
    p_ += size;
    return true;
  }

  // An integer token: "-"? digits, not followed by a fraction or exponent
  // (real numbers go to jsoncpp). fits: the value is a signed 32-bit int.
  Scan ReadInteger(int* number, bool* fits) {
    bool negative = Take('-');
    const char* digits = p_;
    unsigned long long value = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      // 19 digits always fit in 64 bits; longer tokens are left to jsoncpp.
      if (p_ - digits >= 19) return kUnsure;
      value = value * 10 + static_cast<unsigned>(*p_ - '0');
      ++p_;
    }
    if (p_ == digits) return kUnsure;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return kUnsure;
    long long limit = negative ? 2147483648LL : 2147483647LL;
    *fits = value <= static_cast<unsigned long long>(limit);
    *number = *fits ? static_cast<int>(negative ? -static_cast<long long>(value)
                                                : static_cast<long long>(value))
                    : 0;
    return kSure;
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u".
  bool ReadHex4(unsigned* unit) {
    if (end_ - p_ < 4) return false;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = HexValue(p_[i]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    p_ += 4;
    *unit = value;
    return true;
  }

  // UTF-8 of a code point, as jsoncpp writes it.
  static void AppendUtf8(unsigned cp, std::string* out) {
    if (cp <= 0x7F) {
      out->push_back(static_cast<char>(cp));
    } else if (cp <= 0x7FF) {
      out->push_back(static_cast<char>(0xC0 | (0x1F & (cp >> 6))));
      out->push_back(static_cast<char>(0x80 | (0x3F & cp)));
    } else if (cp <= 0xFFFF) {
      out->push_back(static_cast<char>(0xE0 | (0x0F & (cp >> 12))));
      out->push_back(static_cast<char>(0x80 | (0x3F & (cp >> 6))));
      out->push_back(static_cast<char>(0x80 | (0x3F & cp)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (0x07 & (cp >> 18))));
      out->push_back(static_cast<char>(0x80 | (0x3F & (cp >> 12))));
      out->push_back(static_cast<char>(0x80 | (0x3F & (cp >> 6))));
      out->push_back(static_cast<char>(0x80 | (0x3F & cp)));
    }
  }

  // A string after its opening quote, decoded into out. Bytes other than
  // the quote and the backslash are kept as they are, as jsoncpp does.
  Scan ReadString(std::string* out) {
    ++p_;
    // The next quote, found again only once an escaped quote has passed it,
    // so that a line of many escapes is still read in one pass.
    const char* quote = nullptr;
    for (;;) {
      if (!quote || quote < p_) quote = Find(p_, '"');
      const char* backslash =
          static_cast<const char*>(memchr(p_, '\\', static_cast<size_t>(quote - p_)));
      const char* stop = backslash ? backslash : quote;
      out->append(p_, static_cast<size_t>(stop - p_));
      p_ = stop;
      if (p_ == end_) return kUnsure;
      if (*p_++ == '"') return kSure;
      if (p_ == end_) return kUnsure;
      char escape = *p_++;
      switch (escape) {
        case '"': out->push_back('"'); break;
        case '/': out->push_back('/'); break;
        case '\\': out->push_back('\\'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          unsigned cp = 0;
          if (!ReadHex4(&cp)) return kUnsure;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // jsoncpp takes the next \u unit as the low half without
            // checking its range.
            unsigned low = 0;
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return kUnsure;
            p_ += 2;
            if (!ReadHex4(&low)) return kUnsure;
            cp = 0x10000 + ((cp & 0x3FF) << 10) + (low & 0x3FF);
          }
          AppendUtf8(cp, out);
          break;
        }
        default:
          return kUnsure;
      }
    }
  }

  const char* p_;
  const char* end_;
  LogRow* row_;
  std::string scratch_;  // strings of members that are not columns
  int next_column_ = 0;   // where the next member's column is looked for first
};

// Appends text (bytes) as an SQL string literal with doubled quotes.
void AppendQuoted(const std::string& text, std::string* sql) {
  size_t keep = StoredTextLength(text);
  sql->push_back('\'');
  for (size_t i = 0; i < keep; ++i) {
    if (text[i] == '\'') sql->push_back('\'');
    sql->push_back(text[i]);
  }
  sql->push_back('\'');
}

}  // namespace

bool InitLogRow(int type, LogRow* row) {
  int count = 0;
  const ColumnSpec* columns = Columns(type, &count);
  if (!columns) return false;
  row->type = type;
  row->count = count;
  for (int i = 0; i < count; ++i) row->fields[i].is_text = columns[i].is_text;
  ClearFields(row);
  return true;
}

bool ParseLogLineFast(const char* line, size_t size, LogRow* row) {
  ClearFields(row);
  return FastReader(line, line + size, row).Read() == kSure;
}

int ParseLogLine(const char* line, size_t size, LogRow* row) {
  if (ParseLogLineFast(line, size, row)) return 0;
  return ParseLogLineWithJsoncpp(line, size, row);
}

size_t StoredTextLength(const std::string& text) {
  if (2 * text.size() <= kMaxQuotedTextBytes) {
    // Even a text of quotes only fits: only a NUL cuts it.
    const void* nul = memchr(text.data(), '\0', text.size());
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
  }
  size_t quoted = 0;
  size_t kept = 0;
  for (; kept < text.size() && text[kept] != '\0'; ++kept) {
    size_t width = text[kept] == '\'' ? 2 : 1;
    if (quoted + width > kMaxQuotedTextBytes) break;
    quoted += width;
  }
  return kept;
}

std::string LogRowInsertText(const LogRow& row) {
  std::string sql = InsertHead(row.type);
  for (int i = 0; i < row.count; ++i) {
    const LogRow::Field& field = row.fields[i];
    if (i) sql += ", ";
    if (field.is_text) {
      AppendQuoted(field.present ? field.text : std::string(), &sql);
    } else {
      sql += std::to_string(field.present ? field.number : 0);
    }
  }
  return sql + ");";
}

LogRowStatement::~LogRowStatement() { Finalize(); }

int LogRowStatement::Prepare(sqlite3* db, int type) {
  Finalize();
  int count = 0;
  if (!Columns(type, &count)) return SQLITE_MISUSE;
  std::string sql = InsertHead(type);
  for (int i = 0; i < count; ++i) sql += i ? ", ?" : "?";
  sql += ");";
  return sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
}

int LogRowStatement::Insert(const LogRow& row) {
  if (!stmt_) return SQLITE_MISUSE;
  for (int i = 0; i < row.count; ++i) {
    const LogRow::Field& field = row.fields[i];
    int rc;
    if (field.is_text) {
      size_t size = field.present ? StoredTextLength(field.text) : 0;
      // The text stays alive and unchanged until the step below.
      rc = sqlite3_bind_text(stmt_, i + 1, field.text.data(), static_cast<int>(size), SQLITE_STATIC);
    } else {
      rc = sqlite3_bind_int(stmt_, i + 1, field.present ? field.number : 0);
    }
    if (rc != SQLITE_OK) return rc;
  }
  int rc = sqlite3_step(stmt_);
  sqlite3_reset(stmt_);
  return rc;
}

void LogRowStatement::Finalize() {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}
