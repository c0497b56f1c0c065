// Shared fixture of the mail-service unit tests: a private temporary folder,
// the store moved into it, and the maillog lines captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mailsvc_test {

// The account that owns the test store: one every Debian system has.
constexpr char kStoreOwner[] = "nobody";

class MailsvcTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path inside the test's folder.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The store file of this test.
  std::string StorePath() const { return Path("store/backend.db"); }
  // The node file of this test (absent until written).
  std::string NodeFile() const { return Path("node.conf"); }
  // Writes text into the file name of the test's folder; gives its path.
  std::string WriteFile(const std::string& name, const std::string& text) const;
  // True when one captured log line contains text.
  bool Logged(const std::string& text) const;

  std::string dir_;
  std::vector<std::string> log_lines_;
};

}  // namespace mailsvc_test
