// The valid-user-list step of orva_maild's regeneration, on its own, so that
// the bench can time it beside the other steps (each a program of its own):
// the active-user refresh against the directory, the list written, and the
// hook that compiles it, as the daemon calls them.
//
//   valid_user_list
//
// Exit status: 0 when every call succeeded, 1 otherwise.
#include <climits>
#include <cstdio>

#include "common/mailsvc/active_users.h"

int main() {
  ActiveDBHandler handler;
  int rc = 0;
  if (handler.RefreshUserGroupName() < 0) {
    fputs("RefreshUserGroupName failed\n", stderr);
    rc = 1;
  }
  if (GenerateValidUserList(UINT_MAX) < 0 || ActiveUserListHookAction() < 0) {
    fputs("the valid-user list or its hook failed\n", stderr);
    rc = 1;
  }
  return rc;
}
