// Debian's real Redis in a sandbox world, for the per-domain usage settings.
// Like memcached it lives only inside one World::RunScenario: put
// StartRedisLines() first and run the program under test and redis-cli in
// the same script. The sandbox's own network namespace keeps the port
// private to the test.
#pragma once

#include <string>

namespace orva {
namespace sandbox {

// Where the world's Redis listens: the mail service's default address.
constexpr const char kRedisAddress[] = "127.0.0.1:6379";

// Shell lines that start redis-server on kRedisAddress (no persistence) and
// wait until it answers PING (fail the script with 95 after 10 s).
std::string StartRedisLines();

}  // namespace sandbox
}  // namespace orva
