/*
 * Fixture bodies: each test gets a fresh folder under /tmp, the service's store, node file and
 * mail root are pointed into it, and maillog lines are collected into log_lines_ for Logged to
 * search.
 */
#include "mailsvc/test_support.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "mailsvc/testing.h"

namespace mailsvc_test {

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
}  // namespace

void MailsvcTest::SetUp() {
  char templ[] = "/tmp/mailsvc_test.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so templ holds the created folder's name afterwards.
  ASSERT_NE(mkdtemp(templ), nullptr);
  dir_ = templ;
  mailsvc::testing::SetStoreLocation(StorePath(), kStoreOwner);
  mailsvc::testing::SetNodeFile(NodeFile());
  mailsvc::testing::SetMailRoot(Path("mail"));
  mailsvc::testing::SetMaillogSink(
      [this](int, const std::string& line) { log_lines_.push_back(line); });
}

void MailsvcTest::TearDown() {
  // Hooks are undone before the folder is removed; the sink captures this, so it must not outlive
  // the fixture.
  mailsvc::testing::SetMaillogSink(nullptr);
  mailsvc::testing::ResetStoreLocation();
  mailsvc::testing::ResetNodeFile();
  mailsvc::testing::ResetMailRoot();
  nftw(dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string MailsvcTest::WriteFile(const std::string& name, const std::string& text) const {
  std::string path = Path(name);
  FILE* file = fopen(path.c_str(), "w");
  EXPECT_NE(file, nullptr) << path;
  if (file) {
    fputs(text.c_str(), file);
    fclose(file);
  }
  return path;
}

bool MailsvcTest::Logged(const std::string& text) const {
  for (const std::string& line : log_lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace mailsvc_test
