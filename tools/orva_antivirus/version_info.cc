#include "tools/orva_antivirus/version_info.h"

#include <boost/algorithm/string.hpp>

#include <cstdio>
#include <vector>

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char kBlanks[] = " \t\n\v\f\r";

// 1-based month number of a three-letter name, -1 when it is none.
int MonthNumber(const std::string& name) {
  for (int i = 0; i < 12; ++i) {
    if (name == kMonths[i]) return i + 1;
  }
  return -1;
}

// "Thu Mar 19 08:19:36 2025" as "2025/03/19 08:19:36"; "" when the date has
// fewer than five tokens.
std::string ReleaseTime(const std::string& date) {
  std::vector<std::string> tokens;
  boost::split(tokens, date, boost::is_any_of(" /"), boost::token_compress_off);
  // The engine writes the date as ctime does, padding a one-digit day with a
  // space ("Mar  9"): that padding is not a token of its own.
  if (tokens.size() > 2 && tokens[2].empty()) tokens.erase(tokens.begin() + 2);
  if (tokens.size() < 5) return "";
  char month[16];
  snprintf(month, sizeof month, "%02d", MonthNumber(tokens[1]));
  const std::string day = tokens[2].size() == 1 ? "0" + tokens[2] : tokens[2];
  return tokens[4] + "/" + month + "/" + day + " " + tokens[3];
}

}  // namespace

void ParseVersionLine(const std::string& line, VersionInfo* info) {
  const std::string trimmed = boost::trim_copy_if(line, boost::is_any_of(kBlanks));
  std::vector<std::string> fields;
  boost::split(fields, trimmed, boost::is_any_of("/"), boost::token_compress_on);
  std::vector<std::string> words;
  boost::split(words, fields[0], boost::is_any_of(" "), boost::token_compress_on);
  if (words.size() >= 2) info->engine_version = words[1];
  if (fields.size() < 3) return;
  info->virus_data_version = fields[1];
  const std::string release = ReleaseTime(boost::trim_copy_if(fields[2], boost::is_any_of(kBlanks)));
  if (!release.empty()) info->release_time = release;
}

std::string LastUpdatedTime(const std::string& stored, const std::string& release_time) {
  return !stored.empty() && stored >= release_time ? stored : release_time;
}
