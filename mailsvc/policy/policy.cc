// Personal policies of the mail users, kept as store records
// "policy/user/<uid>/<setting>" (policy_layout.h), for the users of the
// domain store (mdomain_layout.h).
#include "common/mailsvc/policy.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/store.h"
#include "common/platform/olib_user.h"
#include "mailsvc/mdomain/mdomain_layout.h"
#include "mailsvc/policy/policy_layout.h"

namespace {

using policy_layout::kSettings;
using policy_layout::Setting;

// Reads only the users part of the domain snapshot and moves its uid-to-name map out.
bool ReadUsers(std::map<uid_t, std::string>* users) {
  mdomain_layout::Snapshot snapshot;
  if (mdomain_layout::ReadSnapshot(&snapshot, mdomain_layout::kUsers) < 0) return false;
  *users = std::move(snapshot.users);
  return true;
}

// Put and Delete wrap BackendStore so that each failure is logged with its key and turns into
// false.
bool Put(const std::string& key, const std::string& value) {
  if (mailsvc::BackendStore().Put(key, value) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot write the store record [%s]", key.c_str());
    return false;
  }
  return true;
}

bool Delete(const std::string& key) {
  if (mailsvc::BackendStore().Delete(key) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot delete the store record [%s]", key.c_str());
    return false;
  }
  return true;
}

// The uid of the user named name in users; false when there is none.
bool FindUser(const std::map<uid_t, std::string>& users, const std::string& name, uid_t* uid) {
  // This is a linear scan of the map, so when two uids share a name, the lower uid wins.
  for (const auto& user : users) {
    if (user.second == name) {
      *uid = user.first;
      return true;
    }
  }
  return false;
}

std::string Lower(std::string text) {
  // Converting to unsigned char first keeps bytes above 127 from reaching tolower as negative
  // values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string RealName(const std::string& name) {
  char buffer[256];
  // When OLIBUserRealNameGet fails, the login name stands in for the real name.
  return OLIBUserRealNameGet(name.c_str(), buffer, sizeof(buffer)) == 0 ? buffer : name;
}

// Moves every record of an earlier version under prefix into setting, with
// the value value_of gives the old record. False on a failure (logged).
template <typename ValueOf>
bool MoveLegacyRecords(const char* prefix, const char* setting, ValueOf value_of) {
  std::map<std::string, std::string> records;
  if (policy_layout::ListUnder(prefix, &records) < 0) return false;
  bool ok = true;
  for (const auto& record : records) {
    uid_t uid;
    std::string value = value_of(record.second);
    // The setting must be a name in kSettings, since FindSetting's result is dereferenced
    // unchecked. A record whose key is not a uid or whose new value is invalid stays where it is.
    if (!mdomain_layout::ParseUid(record.first, &uid) || !policy_layout::ValidValue(*policy_layout::FindSetting(setting), value)) {
      MAILLOG(LOG_ERROR_LEVEL, "ignoring earlier record [%s%s]=[%s]", prefix, record.first.c_str(), record.second.c_str());
      continue;
    }
    // Delete runs only after Put succeeded, so a failed Put leaves the old record for the next
    // run. Placing ok last keeps every record tried.
    ok = Put(policy_layout::PolicyKey(uid, setting), value) && Delete(prefix + record.first) && ok;
  }
  return ok;
}

}  // namespace

namespace ORVA {
namespace BREVANT_SERVER {

// Collects the sorted uids, then makes one pass over the policy records. That pass marks the
// settings each known user has and gathers the keys of unknown users. Those keys are then deleted,
// and each missing setting is written with its default. For example, a user 1001 with only
// "policy/user/1001/fts" gets present byte 0b10, so only daily_quota is written.
bool PolicyRefresh() {
  // The users' ids alone, sorted, and per user one bit per setting it has:
  // a few bytes a user, however many users there are.
  std::vector<uid_t> users;
  if (mdomain_layout::ForEachUser([&users](uid_t uid, const std::string&) { users.push_back(uid); }) < 0) return false;
  std::sort(users.begin(), users.end());
  constexpr size_t kSettingCount = sizeof(kSettings) / sizeof(kSettings[0]);
  static_assert(kSettingCount <= 8, "one byte of bits per user");
  std::vector<unsigned char> present(users.size(), 0);
  std::vector<std::string> gone;  // records of users no longer in the directory
  const size_t skip = strlen(policy_layout::kPolicyPrefix);
  std::string uid_text;
  if (mailsvc::BackendStore().ListEach(policy_layout::kPolicyPrefix, [&](const std::string& key, const std::string&) {
        const size_t slash = key.find('/', skip);
        // uid_text is the part between the prefix and the next slash. A key with no further slash
        // uses the whole rest, marks no setting and so gets every default written.
        uid_text.assign(key, skip, slash == std::string::npos ? std::string::npos : slash - skip);
        uid_t uid = 0;
        // lower_bound is a binary search, which needs the sort above. A key whose uid cannot be
        // parsed counts as gone.
        auto user = mdomain_layout::ParseUid(uid_text, &uid) ? std::lower_bound(users.begin(), users.end(), uid)
                                                              : users.end();
        if (user == users.end() || *user != uid) {
          gone.push_back(key);
          return;
        }
        for (size_t i = 0; slash != std::string::npos && i < kSettingCount; ++i) {
          // The whole rest after the slash must equal a setting name. A record with any other
          // setting name marks nothing, and it is neither deleted nor replaced.
          if (key.compare(slash + 1, std::string::npos, kSettings[i].name) == 0) present[user - users.begin()] |= 1u << i;
        }
      }) != 0) {
    // When the listing fails, nothing is deleted and no default is written.
    MAILLOG(LOG_ERROR_LEVEL, "cannot list the store records [%s]", policy_layout::kPolicyPrefix);
    return false;
  }
  bool ok = true;
  // Policies of users gone from the directory go.
  for (const std::string& key : gone) ok = Delete(key) && ok;
  // Every user has every setting.
  std::string defaults[kSettingCount];
  // Each default is read once, not once per user, since DefaultValue consults the mail config each
  // time.
  for (size_t i = 0; i < kSettingCount; ++i) defaults[i] = policy_layout::DefaultValue(kSettings[i]);
  for (size_t user = 0; user < users.size(); ++user) {
    for (size_t i = 0; i < kSettingCount; ++i) {
      if (!(present[user] & (1u << i))) ok = Put(policy_layout::PolicyKey(users[user], kSettings[i].name), defaults[i]) && ok;
    }
  }
  return ok;
}

// Old daily-quota values move as they are, and every old fts-forbidden record becomes "no"
// whatever its value. Both moves run even when the first fails.
bool PolicyUpgradeFTSDailyQuota() {
  bool quota = MoveLegacyRecords(policy_layout::kLegacyDailyQuotaPrefix, "daily_quota",
                                 [](const std::string& old_value) { return old_value; });
  bool fts = MoveLegacyRecords(policy_layout::kLegacyFtsForbiddenPrefix, "fts",
                               [](const std::string&) { return std::string("no"); });
  return quota && fts;
}

// Matches word, without regard to case, as a substring of either the login name or the real name,
// so an empty word matches every user. Matches are printed one per line as name, tab, real name,
// in name order. The function returns false when the users cannot be read or stdout cannot be
// flushed.
bool GetFullNameList(const std::string& word) {
  std::map<uid_t, std::string> users;
  if (!ReadUsers(&users)) return false;
  std::string wanted = Lower(word);
  std::map<std::string, std::string> matches;  // name -> real name, in name order
  for (const auto& user : users) {
    std::string real_name = RealName(user.second);
    if (Lower(user.second).find(wanted) != std::string::npos || Lower(real_name).find(wanted) != std::string::npos)
      matches[user.second] = real_name;
  }
  for (const auto& match : matches) printf("%s\t%s\n", match.first.c_str(), match.second.c_str());
  return fflush(stdout) == 0;
}

bool PrintUserSettingInfo(const std::string& user, const std::string& setting) {
  const Setting* known = policy_layout::FindSetting(setting);
  if (!known) {
    MAILLOG(LOG_ERROR_LEVEL, "unknown user setting [%s]", setting.c_str());
    return false;
  }
  std::map<uid_t, std::string> users;
  uid_t uid;
  if (!ReadUsers(&users)) return false;
  if (!FindUser(users, user, &uid)) {
    MAILLOG(LOG_ERROR_LEVEL, "unknown mail user [%s]", user.c_str());
    return false;
  }
  std::string value;
  int rc = mailsvc::BackendStore().Get(policy_layout::PolicyKey(uid, setting), &value);
  if (rc == mailsvc::kStoreError) return false;
  // A missing record or an invalid stored value prints the setting's default, but a store error
  // prints nothing and fails.
  if (rc == mailsvc::kStoreNotFound || !policy_layout::ValidValue(*known, value)) value = policy_layout::DefaultValue(*known);
  printf("%s\n", value.c_str());
  return fflush(stdout) == 0;
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA
