// Runs a fuzz target once on every file of the folders (or files) named on
// the command line, for builds without libFuzzer. A target reports a fault by
// aborting, so reaching the end means every input passed.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int Replay(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int inputs = 0;
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat status;
    if (stat(argv[i], &status) != 0) {
      fprintf(stderr, "missing %s\n", argv[i]);
      return 1;
    }
    if (!S_ISDIR(status.st_mode)) {
      failures += Replay(argv[i]);
      ++inputs;
      continue;
    }
    DIR* folder = opendir(argv[i]);
    if (!folder) return 1;
    while (struct dirent* entry = readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      failures += Replay(std::string(argv[i]) + "/" + entry->d_name);
      ++inputs;
    }
    closedir(folder);
  }
  printf("%d inputs replayed\n", inputs);
  // A folder without inputs means the corpus went missing: not a pass.
  return failures || inputs == 0 ? 1 : 0;
}
