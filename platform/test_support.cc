/*
 * Gives unit tests a temporary folder that removes itself, whole-file read and write helpers, a
 * sorted folder listing, a capture of maillog lines and a way to run a function in a forked child.
 * TempDir and LogCapture tie a resource to a scope: construction makes the folder or installs the
 * sink, and destruction removes or uninstalls it.
 */
#include "platform/test_support.h"

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "mailsvc/testing.h"

namespace orva_platform_test {

TempDir::TempDir() {
  char pattern[] = "/tmp/orva_platform_test.XXXXXX";
  const char* made = mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  // On failure the path names a folder that cannot exist, so later file calls fail instead of
  // acting on an empty path.
  path_ = made ? made : "/nonexistent";
}

namespace {
// nftw stops the walk at the first nonzero return, so one entry that cannot be removed fails the
// whole cleanup.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
}  // namespace

TempDir::~TempDir() {
  // Children first, links not followed.
  if (nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    ADD_FAILURE() << "cannot remove " << path_;
  }
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out.good()) << path;
  out << contents;
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) return "<missing>";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return "<missing>";
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  std::string listing;
  // Names are joined by single spaces with none leading, e.g. "a b c".
  for (const std::string& name : names) listing += (listing.empty() ? "" : " ") + name;
  return listing;
}

LogCapture::LogCapture() {
  // The sink keeps this pointer, which is why copies are deleted and the destructor must clear the
  // sink.
  mailsvc::testing::SetMaillogSink([this](int level, const std::string& line) {
    levels_.push_back(level);
    lines_.push_back(line);
  });
}

LogCapture::~LogCapture() { mailsvc::testing::SetMaillogSink(nullptr); }

bool LogCapture::ErrorLogged(const std::string& text) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (levels_[i] == 3 && lines_[i].find(text) != std::string::npos) return true;
  }
  return false;
}

int RunInChild(const std::function<int()>& body) {
  // Flushing every stdio stream before the fork keeps buffered output from being written by both
  // processes.
  fflush(nullptr);
  pid_t pid = fork();
  // _exit in the child skips exit handlers and a second flush of the copied streams.
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by signal 9 yields 137; -1 means the fork or the wait failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace orva_platform_test
