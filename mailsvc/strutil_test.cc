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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringSplit(c.text, c.separator), c.parts);
    EXPECT_EQ(StringJoin(c.parts, c.separator), c.text);
  }
  EXPECT_EQ(StringJoin({}, ","), "");
}

}  // namespace
