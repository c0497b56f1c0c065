/*
 * Copies the memcached client into a world and builds the shell lines that start memcached as a
 * daemon, then poll it with that client until it answers.
 */
#include "tests/sandbox/memcached_world.h"

#include <string>

namespace orva {
namespace sandbox {

int InstallMemcachedClient(World& world) { return world.InstallFile(ORVA_MEMCACHED_CLIENT_PATH, kMemcachedClient); }

std::string StartMemcachedLines() {
  // The script exits 92 if the daemon cannot start. It exits 93 after 200 polls 0.05 s apart,
  // which is about 10 s.
  return std::string("/usr/bin/memcached -d -u Brevant-Server -l 127.0.0.1 -p 11211 -U 0 || exit 92\n") +
         "i=0\n"
         "until " + kMemcachedClient + " get ping >/dev/null 2>&1; do\n"
         "  i=$((i+1)); [ $i -gt 200 ] && { echo 'memcached did not start' >&2; exit 93; }\n"
         "  sleep 0.05\n"
         "done\n";
}

}  // namespace sandbox
}  // namespace orva
