/*
 * Builds the store keys of personal policies and delegations and lists the known settings, each
 * with its mail-config key and built-in default. It also checks a value against its setting and
 * reads the records under a prefix with that prefix cut from each key. DefaultValue prefers the
 * config's value and falls back to the built-in one when the config cannot be read or its value
 * fails ValidValue.
 */
#include "mailsvc/policy/policy_layout.h"

#include "common/log_line.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/store.h"

namespace policy_layout {

// The index of a setting is its bit in PolicyRefresh's per-user byte, so there can be at most 8
// settings. Here daily_quota is bit 0 and fts is bit 1.
const Setting kSettings[2] = {
    {"daily_quota", "policy_default_daily_quota", "0"},
    {"fts", "policy_default_fts", "yes"},
};

std::string PolicyKey(uid_t uid, const std::string& setting) {
  return kPolicyPrefix + std::to_string(uid) + "/" + setting;
}

std::string DelegationKey(uid_t owner, uid_t delegate) {
  return kDelegationPrefix + std::to_string(owner) + "/" + std::to_string(delegate);
}

const Setting* FindSetting(const std::string& name) {
  for (const Setting& setting : kSettings)
    if (name == setting.name) return &setting;
  return nullptr;
}

bool ValidValue(const Setting& setting, const std::string& value) {
  if (std::string(setting.name) == "fts") return value == "yes" || value == "no";
  // Every setting other than fts takes 1 to 9 decimal digits, so "0" to "999999999" pass, while
  // "", "-1" and "1000000000" fail.
  return !value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos;
}

std::string DefaultValue(const Setting& setting) {
  std::string value;
  // For example, a config value "maybe" for policy_default_fts fails ValidValue, so the default is
  // "yes".
  if (mailConfGet(setting.default_key, value) < 0 || !ValidValue(setting, value)) value = setting.default_value;
  return value;
}

int ListUnder(const std::string& prefix, std::map<std::string, std::string>* records) {
  std::map<std::string, std::string> listed;
  if (mailsvc::BackendStore().List(prefix, &listed) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot list the store records [%s]", prefix.c_str());
    return -1;
  }
  records->clear();
  // Each listed key loses its first prefix.size() characters, so with prefix P the record P +
  // "1001/7" comes back under "1001/7".
  for (const auto& record : listed) (*records)[record.first.substr(prefix.size())] = record.second;
  return 0;
}

}  // namespace policy_layout
