// The anti-virus engine's version line, for any text the engine prints: the
// parse never fails, and what it fills has the shapes its readers expect.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "tools/orva_antivirus/version_info.h"

namespace {

void Fail(const char* what, const std::string& line, const std::string& value) {
  fprintf(stderr, "%s: [%s] from line [%s]\n", what, value.c_str(), line.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  // Neither a field nor a release time (which holds a blank) can be this.
  const std::string kUnset = "un/set";
  VersionInfo info;
  info.engine_version = kUnset;
  info.virus_data_version = kUnset;
  info.release_time = kUnset;
  ParseVersionLine(line, &info);
  // Fields are cut at "/" and words at blanks: neither may hold them.
  if (info.engine_version != kUnset &&
      info.engine_version.find_first_of("/ ") != std::string::npos) {
    Fail("engine version holds a separator", line, info.engine_version);
  }
  if (info.virus_data_version != kUnset && info.virus_data_version.find('/') != std::string::npos) {
    Fail("database version holds a separator", line, info.virus_data_version);
  }
  // A release time is only set together with the database version, and
  // always as "<year>/<month>/<day> <time>".
  if (info.release_time != kUnset) {
    if (info.virus_data_version == kUnset) Fail("release time without a database", line, info.release_time);
    const std::string::size_type first = info.release_time.find('/');
    const std::string::size_type second = info.release_time.find('/', first == std::string::npos ? 0 : first + 1);
    if (first == std::string::npos || second == std::string::npos ||
        info.release_time.find(' ', second) == std::string::npos) {
      Fail("release time of another shape", line, info.release_time);
    }
  }
  return 0;
}
