// orva_standin: a recording stand-in for an outside program, used only by the
// sandbox tests (never installed as product).
//
// Installed as a copy under any name (postmap, clamd, sendmail, ...), it
// takes its name from the file it runs from, appends one line to the world's
// record file (its name, real and effective ids, captured standard input and
// arguments; see record_format.h) and then behaves as the control files keyed
// by its name say: print a text, sleep, run a script, exit with a status.
//
// Exit status: the configured one (0 by default), the script's, or 99 when
// the stand-in cannot record its run (message on standard error).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/standins/record_format.h"

namespace {

constexpr int kCannotRecord = 99;

// The installed name: the base name of the running file, which the caller's
// argv[0] cannot disguise.
std::string OwnName(const char* argv0) {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string name = length > 0 ? std::string(path, length) : std::string(argv0);
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ControlPath(const std::string& name, const char* key) {
  return std::string(orva::standin::kControlDir) + "/" + name + "." + key;
}

bool ReadControl(const std::string& name, const char* key, std::string& text) {
  std::ifstream file(ControlPath(name, key), std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  text = content.str();
  return true;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[8192];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, got);
  }
  return text;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += wrote;
  }
  return true;
}

bool AppendRecord(const std::string& line) {
  int fd = open(orva::standin::kRecordFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // One write under the lock: concurrent stand-ins never interleave lines.
  flock(fd, LOCK_EX);
  bool written = WriteAll(fd, line);
  close(fd);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  using orva::standin::EscapeField;
  const std::string name = OwnName(argv[0]);
  std::string ignored;

  std::string input;
  if (ReadControl(name, "stdin", ignored)) input = ReadAll(STDIN_FILENO);

  std::string line = EscapeField(name);
  for (unsigned id : {unsigned(getuid()), unsigned(geteuid()), unsigned(getgid()), unsigned(getegid())}) {
    line += "\t" + std::to_string(id);
  }
  line += "\t" + EscapeField(input);
  for (int i = 1; i < argc; ++i) line += "\t" + EscapeField(argv[i]);
  line += "\n";
  if (!AppendRecord(line)) {
    std::fprintf(stderr, "orva_standin: cannot record %s in %s: %s\n", name.c_str(), orva::standin::kRecordFile,
                 std::strerror(errno));
    return kCannotRecord;
  }

  std::string text;
  if (ReadControl(name, "stdout", text)) WriteAll(STDOUT_FILENO, text);
  if (ReadControl(name, "stderr", text)) WriteAll(STDERR_FILENO, text);
  if (ReadControl(name, "sleep", text)) sleep(static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10)));

  const std::string script = ControlPath(name, "sh");
  if (access(script.c_str(), R_OK) == 0) {
    std::vector<char*> args = {const_cast<char*>("/bin/sh"), const_cast<char*>(script.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv("/bin/sh", args.data());
    std::fprintf(stderr, "orva_standin: cannot run %s: %s\n", script.c_str(), std::strerror(errno));
    return kCannotRecord;
  }
  if (ReadControl(name, "exit", text)) return std::atoi(text.c_str());
  return 0;
}
