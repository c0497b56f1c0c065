// The NSS calls of a group-cache build, with nothing else around them.
//
//   nss_pass walk               one pass of getpwent and one of getgrent
//                               (what the platform reads when the files are
//                               the only user database)
//   nss_pass per-user USERS     for each name in the file USERS (one a line):
//                               getpwnam, getgrouplist, getgrgid for each
//                               group and getgrnam for its name (the lookups
//                               one by one, as with any other database)
//   nss_pass write-lines IN OUT copies the lines of IN to a new OUT with one
//                               write and one flush per line (the group
//                               cache's writing, with nothing else)
//
// Prints the number of users and of group memberships seen.
#include <grp.h>
#include <pwd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
  long users = 0, memberships = 0;
  std::vector<char> buffer(1 << 20);
  if (argc == 2 && strcmp(argv[1], "walk") == 0) {
    struct passwd user, *found_user = nullptr;
    setpwent();
    while (getpwent_r(&user, buffer.data(), buffer.size(), &found_user) == 0 && found_user) ++users;
    endpwent();
    struct group group, *found_group = nullptr;
    setgrent();
    while (getgrent_r(&group, buffer.data(), buffer.size(), &found_group) == 0 && found_group) {
      for (char** member = group.gr_mem; *member; ++member) ++memberships;
    }
    endgrent();
  } else if (argc == 3 && strcmp(argv[1], "per-user") == 0) {
    std::ifstream names(argv[2]);
    std::string name;
    std::vector<char> group_buffer(1 << 20);
    while (std::getline(names, name)) {
      struct passwd user, *found_user = nullptr;
      if (getpwnam_r(name.c_str(), &user, buffer.data(), buffer.size(), &found_user) != 0 || !found_user) continue;
      ++users;
      gid_t gids[64];
      int count = 64;
      if (getgrouplist(name.c_str(), user.pw_gid, gids, &count) < 0) continue;
      for (int i = 0; i < count; ++i) {
        struct group group, *found_group = nullptr;
        if (getgrgid_r(gids[i], &group, group_buffer.data(), group_buffer.size(), &found_group) != 0 || !found_group) {
          continue;
        }
        std::string group_name = group.gr_name;
        if (getgrnam_r(group_name.c_str(), &group, group_buffer.data(), group_buffer.size(), &found_group) == 0 &&
            found_group) {
          ++memberships;
        }
      }
    }
  } else if (argc == 4 && strcmp(argv[1], "write-lines") == 0) {
    std::ifstream in(argv[2]);
    FILE* out = fopen(argv[3], "wx");
    if (!out) return 1;
    std::string line;
    while (std::getline(in, line)) {
      line += '\n';
      if (fputs(line.c_str(), out) < 0 || fflush(out) != 0) return 1;
      ++users;
    }
    if (fclose(out) != 0) return 1;
  } else {
    fputs("usage: nss_pass walk | nss_pass per-user USERS | nss_pass write-lines IN OUT\n", stderr);
    return 2;
  }
  printf("users=%ld memberships=%ld\n", users, memberships);
  return 0;
}
