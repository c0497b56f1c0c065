/*
 * Turns the mail.err lines of a sandboxed run into texts a test can compare whole, by stripping
 * the line number that follows the source name. The second overload builds on the first and keeps
 * only one source's lines, with the source removed.
 */
#include "tests/sandbox/error_texts.h"

#include <regex>

namespace orva {
namespace sandbox {
namespace {
constexpr int kMailError = 19;  // LOG_MAIL | LOG_ERR
const std::regex kPrefix("^([A-Za-z0-9_.-]+):[0-9]+ ");
}  // namespace

std::vector<std::string> ErrorTexts(const RunResult& result) {
  std::vector<std::string> texts;
  for (const std::string& message : result.SyslogMessages(kMailError)) {
    // Only a leading "name:digits " is rewritten, and only once, so "frame_probe:42 ERROR: x"
    // becomes "frame_probe: ERROR: x" while later colons stay as they are.
    texts.push_back(std::regex_replace(message, kPrefix, "$1: ", std::regex_constants::format_first_only));
  }
  return texts;
}

std::vector<std::string> ErrorTexts(const RunResult& result, const std::string& source) {
  std::vector<std::string> texts;
  std::string mine = source + ": ";
  for (const std::string& text : ErrorTexts(result)) {
    // The text must begin with "<source>: ", so a source whose name is a prefix of another's, such
    // as "foo" and "foobar", does not match.
    if (text.compare(0, mine.size(), mine) == 0) texts.push_back(text.substr(mine.size()));
  }
  return texts;
}

}  // namespace sandbox
}  // namespace orva
