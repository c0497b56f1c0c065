// The engine's version line and the times of the anti-virus version cache.
#pragma once

#include <string>

// What the version line "ClamAV <engine>/<database>/<build date>" tells.
struct VersionInfo {
  std::string engine_version;      // the second word of the first field
  std::string virus_data_version;  // the second field
  std::string release_time;        // the build date as "YYYY/MM/DD hh:mm:ss"
};

// Fills info from line. Members the line does not give (no "/" or only two
// fields: only the engine version; a first field of one word; a date of fewer
// than five tokens) keep their values.
void ParseVersionLine(const std::string& line, VersionInfo* info);

// The later of the stored last-update time and the release time, compared as
// plain strings; an empty stored time gives the release time.
std::string LastUpdatedTime(const std::string& stored, const std::string& release_time);
