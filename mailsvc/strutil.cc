/*
 * Helpers that split text on a separator and join parts back, test that text is one non-empty
 * token free of blanks and control bytes, and lowercase ASCII letters only.
 */
#include "common/mailsvc/strutil.h"

std::vector<std::string> StringSplit(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  // An empty separator is found at start on every pass and never advances, so the text stays one
  // part.
  if (separator.empty()) {
    parts.push_back(text);
    return parts;
  }
  std::string::size_type start = 0;
  std::string::size_type found;
  while ((found = text.find(separator, start)) != std::string::npos) {
    parts.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string StringJoin(const std::vector<std::string>& parts, const std::string& separator) {
  std::string joined;
  for (std::vector<std::string>::size_type i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

bool IsTableToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // Reading bytes as unsigned keeps UTF-8 bytes above 0x7F allowed.
    if (c <= ' ' || c == 0x7F) return false;
  }
  return true;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}
