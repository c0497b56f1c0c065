// The mail-service store of a sandbox world, read and written from the test
// process: configuration keys ("archive_destination", ...) and other store
// records ("cluster/health", ...) that the programs inside the world read.
// The store file is the world's orva::kStoreFile (common/package_paths.h).
#pragma once

#include <string>

#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {

// Sets the configuration key (store record "conf/<key>"). 0 or negative.
int SetConfKey(const World& world, const std::string& key, const std::string& value);
// The configuration key's value; false when it has none or the store fails.
bool GetConfKey(const World& world, const std::string& key, std::string* value);
// Sets any store record, e.g. "cluster/health". 0 or negative.
int SetStoreRecord(const World& world, const std::string& key, const std::string& value);
// The store record's value; false when it has none or the store fails.
bool GetStoreRecord(const World& world, const std::string& key, std::string* value);

}  // namespace sandbox
}  // namespace orva
