/*
 * Parses one datagram that a program sent to the syslog socket into a priority, a sender identity
 * and a message. ParseSyslogDatagram first strips trailing newlines and NULs. It then reads an
 * optional "<n>" priority of one to three digits and skips a C-library time stamp when IsTimeStamp
 * finds one. Finally it splits "ident[pid]: message" at the first ": ", unless a space comes
 * before it.
 */
#include "tests/sandbox/syslog_datagram.h"

#include <cctype>

namespace orva {
namespace sandbox {
namespace {

// "Mmm dd hh:mm:ss " as the C library writes it ("%h %e %T ").
bool IsTimeStamp(const std::string& text, size_t at) {
  // 'A' and 'a' match any letter, and 'd' matches a digit or a space, so a padded day such as "Jan
  // 5" passes. Every other pattern character must match exactly.
  static const char kPattern[] = "Aaa dd dd:dd:dd ";
  if (text.size() < at + sizeof kPattern - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kPattern; ++i) {
    char c = text[at + i];
    switch (kPattern[i]) {
      case 'A':
      case 'a':
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
        break;
      case 'd':
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != ' ') return false;
        break;
      default:
        if (c != kPattern[i]) return false;
    }
  }
  return true;
}

}  // namespace

SyslogLine ParseSyslogDatagram(const std::string& datagram) {
  SyslogLine line;
  line.raw = datagram;
  std::string text = datagram;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();

  size_t at = 0;
  if (text.size() > 2 && text[0] == '<') {
    size_t close = text.find('>');
    // A priority counts only when digits fill everything between '<' and '>'. Input such as "<x>"
    // or "<>" leaves the priority at -1 and keeps the bracket text at the start.
    if (close != std::string::npos && close > 1 && close < 5 && text.find_first_not_of("0123456789", 1) == close) {
      line.priority = std::stoi(text.substr(1, close - 1));
      at = close + 1;
    }
  }
  if (IsTimeStamp(text, at)) at += 16;
  size_t colon = text.find(": ", at);
  // A space before the first ": " means there is no identity. For example, "Dec 16 07:08:36 a
  // message without identity" keeps everything after the time stamp as the message.
  if (colon == std::string::npos || text.find(' ', at) < colon) {
    line.message = text.substr(at);
    return line;
  }
  line.ident = text.substr(at, colon - at);
  size_t bracket = line.ident.find('[');
  // Drops the pid, so "name[77]" becomes "name".
  if (bracket != std::string::npos) line.ident.erase(bracket);
  line.message = text.substr(colon + 2);
  return line;
}

}  // namespace sandbox
}  // namespace orva
