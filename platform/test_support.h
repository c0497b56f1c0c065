// Helpers shared by the platform's unit tests: a temporary folder that is
// removed with its content, small file helpers, and a forked child for
// faults that need another process (a lock holder, a non-root writer, a
// file-size limit, a full file system), and the capture of log lines.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace orva_platform_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // "<folder>/<name>".
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `contents` to `path` (mode 0644), failing the test on error.
void WriteFile(const std::string& path, const std::string& contents);
// The whole content of `path`; "<missing>" when it cannot be read.
std::string ReadFile(const std::string& path);
// Names in `folder` other than "." and "..", sorted.
std::string ListFolder(const std::string& folder);

// Collects the maillog lines written while it lives, instead of sending them
// to the system log.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // True when one error-level line (level 3) contains `text`.
  bool ErrorLogged(const std::string& text) const;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::vector<int> levels_;
};

// Runs `body` in a forked child and returns its exit status (the value
// `body` returns, 128 + signal if it died). The child leaves with _exit.
int RunInChild(const std::function<int()>& body);

}  // namespace orva_platform_test
