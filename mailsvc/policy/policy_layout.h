// Where personal policies, full-text-search rules and mailbox delegations are
// kept: records of the mail-service store (common/mailsvc/store.h).
//
//   policy/user/<uid>/<setting>        the user's value of a personal setting
//   fts_rule/user/<uid>                "allow" or "deny": full-text search for a user
//   fts_rule/group/<group name>        "allow" or "deny": for the members of a group
//   delegation/<owner uid>/<uid>       "": user <uid> may open the owner's mailbox
//
// Personal settings and their defaults (configuration keys):
//   daily_quota   messages a day, decimal, 0 for no limit ("policy_default_daily_quota", "0")
//   fts           "yes" or "no": full-text search ("policy_default_fts", "yes")
//
// Records of earlier versions, moved into the personal policies by
// PolicyUpgradeFTSDailyQuota:
//   daily_quota/<uid>                  the user's daily quota, decimal
//   fts_forbidden/<uid>                "": full-text search switched off for the user
//
// Uids are decimal without leading zeros. docs/mailsvc.md describes the same
// layout for administrators.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace policy_layout {

constexpr char kPolicyPrefix[] = "policy/user/";
constexpr char kFtsUserRulePrefix[] = "fts_rule/user/";
constexpr char kFtsGroupRulePrefix[] = "fts_rule/group/";
constexpr char kDelegationPrefix[] = "delegation/";
constexpr char kLegacyDailyQuotaPrefix[] = "daily_quota/";
constexpr char kLegacyFtsForbiddenPrefix[] = "fts_forbidden/";

// The personal settings, each with the configuration key of its default and
// the default of that key.
struct Setting {
  const char* name;
  const char* default_key;
  const char* default_value;
};
extern const Setting kSettings[2];

std::string PolicyKey(uid_t uid, const std::string& setting);
std::string DelegationKey(uid_t owner, uid_t delegate);

// A setting's value for a user without a record of it.
std::string DefaultValue(const Setting& setting);
// The setting named name, or nullptr.
const Setting* FindSetting(const std::string& name);
// True for a valid value of the setting.
bool ValidValue(const Setting& setting, const std::string& value);

// The records under prefix, keyed by the rest of their key. 0, negative when
// the store cannot be read (logged).
int ListUnder(const std::string& prefix, std::map<std::string, std::string>* records);

}  // namespace policy_layout
