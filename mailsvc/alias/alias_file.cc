#include "mailsvc/alias/alias_file.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace alias_file {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one field at text[*pos]: a bare run of non-blanks, or a quoted text.
// false with *error on a bad field.
bool ReadField(const std::string& line, size_t* pos, std::string* field, std::string* error) {
  field->clear();
  // Callers point *pos at a non-blank inside line; a leading quote selects the quoted form, and a
  // quote later in a bare field is refused.
  if (line[*pos] != '"') {
    while (*pos < line.size() && !IsBlank(line[*pos])) {
      char c = line[*pos];
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        *error = "a bare field holds a quote, a backslash or a control character";
        return false;
      }
      field->push_back(c);
      ++*pos;
    }
    return true;
  }
  ++*pos;
  while (*pos < line.size()) {
    char c = line[(*pos)++];
    if (c == '"') {
      // A closing quote must end the field, so "a"b fails instead of joining.
      if (*pos < line.size() && !IsBlank(line[*pos])) {
        *error = "text after a closing quote";
        return false;
      }
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      *error = "a control character inside quotes (write it as an escape)";
      return false;
    }
    if (c != '\\') {
      field->push_back(c);
      continue;
    }
    // A backslash as the last character leaves the quote unclosed.
    if (*pos >= line.size()) break;
    switch (line[(*pos)++]) {
      case '"': field->push_back('"'); break;
      case '\\': field->push_back('\\'); break;
      case 't': field->push_back('\t'); break;
      case 'n': field->push_back('\n'); break;
      case 'r': field->push_back('\r'); break;
      case 'x': {
        // Near the line end substr gives fewer than two characters and fails the size check; \x09,
        // for example, adds a tab byte.
        const std::string hex = line.substr(*pos, 2);
        if (hex.size() != 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          *error = "\\x needs two hexadecimal digits";
          return false;
        }
        field->push_back(static_cast<char>(strtol(hex.c_str(), nullptr, 16)));
        *pos += 2;
        break;
      }
      default:
        *error = "unknown escape inside quotes";
        return false;
    }
  }
  *error = "missing closing quote";
  return false;
}

bool ParseType(const std::string& text, int* type) {
  // At most 10 digits keep strtol in range where long is 64 bits, and the INT_MAX check then
  // refuses values such as 2147483648; leading zeros pass, so 007 is 7.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  long value = strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return false;
  *type = static_cast<int>(value);
  return true;
}

// The entry of one line; false with *error.
bool ParseLine(const std::string& line, Entry* entry, std::string* error) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (true) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size()) break;
    std::string field;
    if (!ReadField(line, &pos, &field, error)) return false;
    fields.push_back(field);
  }
  if (fields.size() != 3) {
    *error = "expected 3 fields (alias, type, member), found " + std::to_string(fields.size());
    return false;
  }
  if (fields[0].empty() || fields[2].empty()) {
    *error = "empty alias or member";
    return false;
  }
  if (!ParseType(fields[1], &entry->type)) {
    *error = "the type is not a non-negative decimal number";
    return false;
  }
  entry->alias = fields[0];
  entry->member = fields[2];
  return true;
}

std::string FormatField(const std::string& field) {
  // A field starting with "#" is quoted, since a line whose first field is a bare "#..." would be
  // skipped as a comment; an empty field becomes "".
  bool bare = !field.empty() && field[0] != '#';
  for (char c : field) {
    if (IsBlank(c) || c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) bare = false;
  }
  if (bare) return field;
  std::string quoted = "\"";
  for (char c : field) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\t': quoted += "\\t"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char hex[5];
          // Other control bytes use \xHH, which ReadField reads back: byte 1 becomes \x01.
          snprintf(hex, sizeof(hex), "\\x%02x", static_cast<unsigned char>(c));
          quoted += hex;
        } else {
          quoted.push_back(c);
        }
    }
  }
  return quoted + "\"";
}

}  // namespace

int Parse(const std::string& text, std::vector<Entry>* entries, std::string* error) {
  entries->clear();
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Every line is counted, comments and blanks included, so the number returned is the line in
    // the file.
    ++number;
    // Drops the carriage return of a CRLF line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    Entry entry;
    // entries keeps the entries of the lines before the bad one.
    if (!ParseLine(line, &entry, error)) return number;
    entries->push_back(entry);
  }
  return 0;
}

std::string FormatLine(const Entry& entry) {
  return FormatField(entry.alias) + " " + std::to_string(entry.type) + " " + FormatField(entry.member) + "\n";
}

}  // namespace alias_file
