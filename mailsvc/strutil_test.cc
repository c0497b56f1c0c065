/*
 * Table-driven checks that StringSplit keeps empty and trailing parts so StringJoin rebuilds the
 * text exactly, plus checks of token validation and ASCII-only lowercasing.
 */
#include "common/mailsvc/strutil.h"

#include <gtest/gtest.h>

namespace {

TEST(StrUtilTest, SplitKeepsEveryPartAndJoinInverts) {
  struct Case {
    const char* text;
    const char* separator;
    std::vector<std::string> parts;
  } cases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"a,,b", ",", {"a", "", "b"}},
      {"a;b;", ";", {"a", "b", ""}},
      {"", ",", {""}},
      {"abc", ",", {"abc"}},
      {"a::b", "::", {"a", "b"}},
      {"x", "", {"x"}},
  };
  // Each case runs both ways: splitting text gives parts, and joining those parts with the same
  // separator gives text back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringSplit(c.text, c.separator), c.parts);
    EXPECT_EQ(StringJoin(c.parts, c.separator), c.text);
  }
  EXPECT_EQ(StringJoin({}, ","), "");
}

}  // namespace

TEST(StrUtilTest, TableTokensHoldNoBlanksOrControls) {
  for (const char* good : {"alice@example.com", "@example.com", "CORP\\carol", "jörg@bücher.example"}) {
    EXPECT_TRUE(IsTableToken(good)) << good;
  }
  for (const char* bad : {"", "a b@example.com", "a@example.com\nboss@example.com", "tab\there", "del\x7f"}) {
    EXPECT_FALSE(IsTableToken(bad)) << bad;
  }
}

TEST(StrUtilTest, AsciiLowerFoldsOnlyAsciiLetters) {
  // Non-ASCII letters are multi-byte UTF-8 and stay as they are, so Ü keeps its case.
  EXPECT_EQ(AsciiLower("Jörg@BÜCHER.Example-09_Z"), "jörg@bÜcher.example-09_z");
  EXPECT_EQ(AsciiLower(""), "");
}
