// orva_fts_status: tells whether full-text search is allowed for a user.
//
// Full-text search must be offered at all ("fts_enabled"); unless it is
// limited by rules ("fts_member_limit") everyone may use it. Under rules, a
// denying rule for the user or for any of the user's groups wins; else an
// allowing rule allows; a user without rules is allowed unless
// "fts_member_default_allowed" is "no".
//
// Command line: orva_fts_status USERNAME
// Output: "yes" or "no"; on an error "Error: Failed to get fts status [USER]".
// Exit status: 0 with an answer; 255 on an error or a usage error.
#include <stdio.h>

#include <map>
#include <string>

#include "common/log_line.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/fts_rule.h"
#include "common/platform/olib_user.h"
#include "common/platform/olibc_err.h"
#include "common/platform/olibc_str.h"

namespace {

// 1 for yes, 0 for no, negative on an error (logged).
int FtsAllowed(const char* name) {
  if (!mailConfCheckKeyValue("fts_enabled", "yes")) return 0;
  if (!mailConfCheckKeyValue("fts_member_limit", "yes")) return 1;

  uid_t uid;
  gid_t gid;
  if (ORVAUserGetUGID(name, &uid, &gid) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to call ORVAUserGetUGID(). [0x%04X %s:%d]", OLIBCErrGet(), OLIBCErrorGetFile(),
            OLIBCErrorGetLine());
    return -1;
  }
  POLIBC_SZLIST groups = OLIBGroupInfoListGet(name, 0);
  if (!groups) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to call OLIBGroupInfoListGet(). [0x%04X %s:%d]", OLIBCErrGet(),
            OLIBCErrorGetFile(), OLIBCErrorGetLine());
    return -1;
  }
  std::map<std::string, bool> user_rules, group_rules;
  if (ftsRuleMapGet(FTS_RULE_USER, user_rules, false) < 0 || ftsRuleMapGet(FTS_RULE_GROUP, group_rules, false) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to call ftsForbiddenMapGet(). [0x%04X %s:%d]", OLIBCErrGet(), OLIBCErrorGetFile(),
            OLIBCErrorGetLine());
    OLIBCSzListFree(groups);
    return -1;
  }

  char uid_text[16];
  snprintf(uid_text, sizeof(uid_text), "%u", static_cast<unsigned>(uid));
  int answer = -1;  // undecided
  bool allowed = false;
  auto user_rule = user_rules.find(uid_text);
  if (user_rule != user_rules.end()) {
    if (!user_rule->second) answer = 0;
    allowed = user_rule->second;
  }
  for (int i = 0; answer < 0 && i < OLIBCSzListCount(groups); ++i) {
    auto group_rule = group_rules.find(OLIBCSzListGet(groups, i));
    if (group_rule == group_rules.end()) continue;
    if (!group_rule->second) answer = 0;
    allowed = allowed || group_rule->second;
  }
  if (answer < 0) answer = (allowed || !mailConfCheckKeyValue("fts_member_default_allowed", "no")) ? 1 : 0;
  OLIBCSzListFree(groups);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    puts("Usage: orva_fts_status username");
    return -1;
  }
  int allowed = FtsAllowed(argv[1]);
  if (allowed < 0) {
    printf("Error: Failed to get fts status [%s]\n", argv[1]);
    return -1;
  }
  puts(allowed ? "yes" : "no");
  return 0;
}
