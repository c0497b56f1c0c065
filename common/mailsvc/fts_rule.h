// Full-text-search rules: which users and groups may use full-text search.
#pragma once

#include <map>
#include <string>

// Kind of a rule map; the numbers are stored with the rules.
enum FTS_RULE_TYPE {
  FTS_RULE_USER = 0,   // keys are uids written in decimal
  FTS_RULE_GROUP = 1,  // keys are group names
};

// Fills `rules` with the rules of `type`: key -> true (allowed) or false
// (denied). The tools pass the flag as false. 0 or positive on success,
// negative on failure.
int ftsRuleMapGet(FTS_RULE_TYPE type, std::map<std::string, bool>& rules, bool flag);
