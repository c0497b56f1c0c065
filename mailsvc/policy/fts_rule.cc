// Full-text-search rules: store records "fts_rule/user/<uid>" and
// "fts_rule/group/<name>" holding "allow" or "deny" (policy_layout.h).
#include "common/mailsvc/fts_rule.h"

#include "common/log_line.h"
#include "common/platform/olibc_err.h"
#include "mailsvc/mdomain/mdomain_layout.h"
#include "mailsvc/policy/policy_layout.h"

// Picks the record prefix from type and keeps each record whose key and value pass. The function
// returns the number of rules kept, or -1 with the platform error set: OLIBC_ERR_INVALID for an
// unknown type, OLIBC_ERR_IO when listing fails.
int ftsRuleMapGet(FTS_RULE_TYPE type, std::map<std::string, bool>& rules, bool /*flag*/) {
  const char* prefix = nullptr;
  if (type == FTS_RULE_USER) prefix = policy_layout::kFtsUserRulePrefix;
  if (type == FTS_RULE_GROUP) prefix = policy_layout::kFtsGroupRulePrefix;
  if (!prefix) {
    OLIBC_ERR_SET(OLIBC_ERR_INVALID);
    MAILLOG(LOG_ERROR_LEVEL, "unknown full-text-search rule type %d", static_cast<int>(type));
    return -1;
  }
  std::map<std::string, std::string> records;
  if (policy_layout::ListUnder(prefix, &records) < 0) {
    OLIBC_ERR_SET(OLIBC_ERR_IO);
    return -1;
  }
  // rules is cleared only after the listing succeeded, so a failed call leaves the caller's map as
  // it was.
  rules.clear();
  for (const auto& record : records) {
    uid_t uid;
    // A group key may be any non-empty name, but a user key must parse as a uid; a user record
    // keyed "abc" is logged and skipped.
    bool valid_key = !record.first.empty() && (type == FTS_RULE_GROUP || mdomain_layout::ParseUid(record.first, &uid));
    if (!valid_key || (record.second != "allow" && record.second != "deny")) {
      MAILLOG(LOG_ERROR_LEVEL, "ignoring full-text-search rule [%s%s]=[%s]", prefix, record.first.c_str(),
              record.second.c_str());
      continue;
    }
    rules[record.first] = record.second == "allow";
  }
  return static_cast<int>(rules.size());
}
