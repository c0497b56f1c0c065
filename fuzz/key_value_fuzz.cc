// The key-value file reader and writer, for any file content: the input is
// "<key>\0<value>\0<file content>". Reading never fails on a readable file
// except for a value too long for the buffer; setting a key then reading it
// gives the value back, and every other key reads as before.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "common/platform/olibc_file.h"

namespace {

constexpr int kBufferSize = 4096;

void Fail(const char* what, const std::string& key, const std::string& content) {
  fprintf(stderr, "%s, key [%s], file [%s]\n", what, key.c_str(), content.c_str());
  abort();
}

std::string g_folder;

void RemoveFolder() {
  unlink((g_folder + "/settings.conf").c_str());
  rmdir(g_folder.c_str());
}

// A file in a private folder, on tmpfs when there is one (replacing the file
// syncs it); the folder goes when the process exits.
const std::string& FilePath() {
  static const std::string path = [] {
    char pattern[] = "/dev/shm/orva-kv-fuzz.XXXXXX";
    char fallback[] = "/tmp/orva-kv-fuzz.XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) folder = mkdtemp(fallback);
    if (!folder) abort();
    g_folder = folder;
    atexit(RemoveFolder);
    return g_folder + "/settings.conf";
  }();
  return path;
}

void WriteFile(const std::string& content) {
  std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) abort();
}

// The value of key: 1 and the value, 0 when absent, -1 on failure.
int Get(const std::string& key, std::string* value) {
  char buffer[kBufferSize];
  int result = OLIBCFileGetKeyValue(FilePath().c_str(), key.c_str(), buffer, sizeof buffer, 0);
  *value = result == 1 ? buffer : "";
  return result;
}

// Keys a writer could use that the file's lines name: the text before "=",
// without the blanks around it, and not a comment.
std::set<std::string> KeysOf(const std::string& content) {
  std::set<std::string> keys;
  std::string::size_type line = 0;
  while (line < content.size()) {
    std::string::size_type end = content.find('\n', line);
    if (end == std::string::npos) end = content.size();
    std::string text = content.substr(line, end - line);
    std::string::size_type equals = text.find('=');
    if (equals != std::string::npos) {
      std::string key = text.substr(0, equals);
      key.erase(0, key.find_first_not_of(" \t"));
      key.erase(key.find_last_not_of(" \t") + 1);
      if (!key.empty() && key[0] != '#' && key[0] != ';' && key.find('\0') == std::string::npos) {
        keys.insert(key);
      }
    }
    line = end + 1;
  }
  return keys;
}

bool Settable(const std::string& key, const std::string& value) {
  return !key.empty() && key.find_first_of("=\n\r") == std::string::npos &&
         key.find('\0') == std::string::npos && key[0] != ' ' && key[0] != '\t' &&
         key[0] != '#' && key[0] != ';' && key.back() != ' ' && key.back() != '\t' &&
         value.find_first_of("\n\r") == std::string::npos && value.find('\0') == std::string::npos &&
         value.size() < kBufferSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string::size_type key_end = input.find('\0');
  if (key_end == std::string::npos) return 0;
  const std::string::size_type value_end = input.find('\0', key_end + 1);
  if (value_end == std::string::npos) return 0;
  const std::string key = input.substr(0, key_end);
  const std::string value = input.substr(key_end + 1, value_end - key_end - 1);
  const std::string content = input.substr(value_end + 1);
  WriteFile(content);

  std::string before;
  int found = Get(key, &before);
  if (found == -1 && !key.empty() && content.size() < kBufferSize) {
    Fail("reading a short file failed", key, content);
  }
  if (found == 1 && before.find('\n') != std::string::npos) Fail("value crosses a line", key, content);
  if (!Settable(key, value)) return 0;

  std::set<std::string> others = KeysOf(content);
  others.erase(key);
  std::set<std::string> readable;
  std::string old_values;
  for (const std::string& other : others) {
    std::string other_value;
    if (Get(other, &other_value) >= 0) {
      readable.insert(other);
      old_values += other_value + '\n';
    }
  }
  if (OLIBCFileSetKeyValue(FilePath().c_str(), key.c_str(), value.c_str(), "%s= %s\n") != 0) {
    Fail("setting a valid key failed", key, content);
  }
  std::string after;
  if (Get(key, &after) != 1 || after != value) Fail("the value set does not read back", key, content);
  std::string new_values;
  for (const std::string& other : readable) {
    std::string other_value;
    Get(other, &other_value);
    new_values += other_value + '\n';
  }
  if (new_values != old_values) Fail("setting a key changed another", key, content);
  return 0;
}
