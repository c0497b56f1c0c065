// Sets and shows the entry list of a file through the platform's ACL calls,
// inside a sandbox world (names are looked up in the world's accounts):
//   acl_probe set PATH ENTRY-TEXT...   replaces the list; exit 0 or 1
//   acl_probe show PATH                one entry a line, principals by name
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/platform/orva_acl.h"

namespace {

std::string Principal(const ORVA_ACE& entry) {
  if (entry.kind == ORVA_ACL_KIND_USER) {
    struct passwd* user = getpwuid(entry.id);
    return user ? user->pw_name : std::to_string(entry.id);
  }
  if (entry.kind == ORVA_ACL_KIND_GROUP) {
    struct group* group = getgrgid(entry.id);
    return group ? group->gr_name : std::to_string(entry.id);
  }
  return "";
}

std::string Letters(uint32_t bits, const char* letters) {
  std::string text;
  for (size_t i = 0; letters[i]; ++i) text += (bits & (1u << i)) ? letters[i] : '-';
  return text;
}

int Show(const char* path) {
  ORVA_ACL* acl = nullptr;
  if (ORVAACLGet(path, -1, ORVA_ACL_GET_EXPLICIT, &acl) < 0) return 1;
  static const char* const kKinds[] = {"", "user", "group", "everyone", "owner"};
  for (size_t i = 0; i < acl->aces.count; ++i) {
    const ORVA_ACE& e = acl->aces.entries[i];
    printf("%s:%s:%s:%s:%s\n", kKinds[e.kind], Principal(e).c_str(), e.type == ORVA_ACL_ALLOW ? "allow" : "deny",
           Letters(e.permissions, "rwxpdDaARWcCo").c_str(), Letters(e.inheritance, "fdin").c_str());
  }
  ORVAACLFree(acl);
  return 0;
}

int Set(const char* path, int count, char** texts) {
  std::vector<ORVA_ACE> entries(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (ORVAACLAceFromStr(ORVA_ACL_TEXT, texts[i], &entries[static_cast<size_t>(i)]) < 0) {
      fprintf(stderr, "bad entry %s\n", texts[i]);
      return 1;
    }
  }
  ORVA_ACL acl{};
  acl.aces.entries = entries.data();
  acl.aces.count = acl.aces.capacity = entries.size();
  return ORVAACLSet(path, -1, &acl) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "show") == 0) return Show(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "set") == 0) return Set(argv[2], argc - 3, argv + 3);
  fputs("usage: acl_probe set PATH ENTRY... | show PATH\n", stderr);
  return 2;
}
