#include "common/log_line.h"

#include <cstring>
#include <map>
#include <string>

namespace orva {

const char* SourceName(const char* file) {
  // Programs are single-threaded; the cache only grows by one entry per
  // source file that logs.
  static std::map<const char*, std::string> cache;
  auto found = cache.find(file);
  if (found != cache.end()) return found->second.c_str();
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  std::string name(base);
  std::string::size_type dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return cache.emplace(file, name).first->second.c_str();
}

}  // namespace orva
