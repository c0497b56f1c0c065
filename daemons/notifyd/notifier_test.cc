/*
 * Checks Notifier::ParseMessage against a table of well-formed and malformed texts, including what
 * each case leaves in both outputs.
 */
#include "daemons/notifyd/notifier.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ParseCase {
  std::string text;
  int result;
  std::string kind;
  std::string sender;
};

TEST(NotifierParseMessage, SplitsAtTheFirstSlash) {
  // The last case is built with an explicit length so that the NUL stays inside the text.
  const ParseCase cases[] = {
      {"quota/alice", 0, "quota", "alice"},
      {"flow/bob@example.com", 0, "flow", "bob@example.com"},
      {"quota/CORP\\carol", 0, "quota", "CORP\\carol"},
      {"quota/a/b", 0, "quota", "a/b"},  // a sender may hold "/"
      {"spam/alice", 0, "spam", "alice"},  // the kind is judged when sending
      {"quota", -1, "", ""},
      {"/alice", -1, "", "alice"},
      {"quota/", -1, "quota", ""},
      {"", -1, "", ""},
      {"/", -1, "", ""},
      {std::string("quota/alice\0 1", 13), -1, "", ""},  // the NUL would cut the name
  };
  for (const ParseCase& c : cases) {
    // Both outputs start non-empty, so each case shows they are cleared. A failed parse can still
    // leave one part set, as "/alice" leaves its sender.
    std::string kind = "stale";
    std::string sender = "stale";
    EXPECT_EQ(Notifier::ParseMessage(c.text, kind, sender), c.result) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(sender, c.sender) << c.text;
  }
}

}  // namespace
