// Debian's real memcached in a sandbox world, for the daily usage cache.
// Like Dovecot it lives only inside one World::RunScenario: start it with
// StartMemcachedLines() and run the program under test and the client in the
// same script. The sandbox's own network namespace keeps the fixed port
// private to the test.
#pragma once

#include <string>

#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {

// Where the world's memcached listens: the mail service's default server.
constexpr const char kMemcachedServer[] = "127.0.0.1:11211";
// The client installed by InstallMemcachedClient:
//   memcached_client set KEY VALUE    exit 0 when stored
//   memcached_client get KEY          prints the value, or "(missing)"
constexpr const char kMemcachedClient[] = "/var/tmp/memcached_client";

// Copies the client into the world. 0 or negative.
int InstallMemcachedClient(World& world);

// Shell lines that start memcached on kMemcachedServer and wait until it
// answers (fail the script after 10 s).
std::string StartMemcachedLines();

}  // namespace sandbox
}  // namespace orva
