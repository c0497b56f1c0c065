#include "tests/standins/record_format.h"

namespace orva {
namespace standin {

std::string EscapeField(const std::string& field) {
  std::string escaped;
  escaped.reserve(field.size());
  for (char c : field) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::vector<std::string> SplitRecord(const std::string& line) {
  // Starts with one empty field: an empty line gives one field, and n tabs give n + 1.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      char next = line[++i];
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace standin
}  // namespace orva
