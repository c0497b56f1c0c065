/*
 * Builds shell lines that start a local redis-server without persistence, then poll it with PING
 * until it answers.
 */
#include "tests/sandbox/redis_world.h"

namespace orva {
namespace sandbox {

std::string StartRedisLines() {
  // The server fails the script with 94 if it cannot start; the loop gives up with 95 after 200
  // pings spaced 0.05 s, about 10 s.
  return "/usr/bin/redis-server --bind 127.0.0.1 --port 6379 --daemonize yes --save '' --appendonly no "
         "--dir /tmp --logfile /tmp/redis.log >/dev/null || exit 94\n"
         "i=0\n"
         "until [ \"$(redis-cli -h 127.0.0.1 -p 6379 ping 2>/dev/null)\" = PONG ]; do\n"
         "  i=$((i+1)); [ $i -gt 200 ] && { echo 'redis did not start' >&2; exit 95; }\n"
         "  sleep 0.05\n"
         "done\n";
}

}  // namespace sandbox
}  // namespace orva
