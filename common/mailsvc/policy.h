// Personal policies of the mail users (full-text search, daily quotas and
// the other per-user settings).
#pragma once

#include <string>

namespace ORVA {
namespace BREVANT_SERVER {

// Brings every user's personal policy in line with the directory and the
// policy rules. True on success.
bool PolicyRefresh();

// Moves the full-text-search and daily-quota settings of earlier versions
// into the personal policies. True on success.
bool PolicyUpgradeFTSDailyQuota();

// Prints on standard output the full names of the users that `word`
// matches. True on success (also when none matches).
bool GetFullNameList(const std::string& word);

// Prints on standard output the value of setting `setting` of user `user`.
// True on success.
bool PrintUserSettingInfo(const std::string& user, const std::string& setting);

}  // namespace BREVANT_SERVER
}  // namespace ORVA
