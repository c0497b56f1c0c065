// orva_content_record run for real in a sandbox world: records go into the
// world's store with insert and come back with list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sandbox/world.h"

namespace {

using namespace orva::sandbox;

// The program under test; it takes "list", or "insert" followed by 11 fields.
const std::string kProgram = std::string(kBinDir) + "/orva_content_record";
const std::string kUsage =
    "mcp db tool\n\toptions:\n\t\tlist\n\t\tinsert message_id sender receivers dateNumber receivedTime subject report "
    "path score actions size\n";
// The row of '=' above and below the column names; list prints this header even when nothing is
// stored.
const std::string kRule(114, '=');
const std::string kHeader =
    kRule + "\n=== ID | Sender | Receivers | DateNum | ReceivedTime | Subject | Report | Path | Score | Actions | "
            "mailSize ===\n" + kRule + "\n";

// Builds "insert" plus 11 fields. The subject holds double quotes, to show that list prints them
// without escaping.
std::vector<std::string> Insert(const std::string& id, const std::string& time, const std::string& score,
                                const std::string& size) {
  return {"insert", id, "s@example.com", "a@example.com,b@example.com", "20240101", time, "Hi \"there\"",
          "rule 7", "/q/" + id, score, "quarantine", size};
}

// Received time orders the list: 2000, 1000, then -5. " +2000x" reads as 2000, "high" as 0, "12kb"
// as 12. A size of -1 is printed as 18446744073709551615, which is 2^64 − 1 as an unsigned 64-bit
// number. The sender and receivers fields are printed with no space between them.
TEST(ContentRecord, InsertedRecordsAreListedNewestFirst) {
  World world;
  // Numbers as strtol reads them: blanks and a sign, digits up to the first
  // other character, none at all.
  ASSERT_EQ(world.Run(kProgram, Insert("<old>", "1000", "7", "2048")).exit_status, 0);
  ASSERT_EQ(world.Run(kProgram, Insert("<new>", " +2000x", "high", "12kb")).exit_status, 0);
  ASSERT_EQ(world.Run(kProgram, Insert("<neg>", "-5", " -12abc", "-1")).exit_status, 0);
  RunResult result = world.Run(kProgram, {"list"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, kHeader +
                            "\"<new>\" \"s@example.com\"\"a@example.com,b@example.com\" \"20240101\" \"2000\" "
                            "\"Hi \"there\"\" \"rule 7\" \"/q/<new>\" \"0\" \"quarantine\" \"12\" \n"
                            "\"<old>\" \"s@example.com\"\"a@example.com,b@example.com\" \"20240101\" \"1000\" "
                            "\"Hi \"there\"\" \"rule 7\" \"/q/<old>\" \"7\" \"quarantine\" \"2048\" \n"
                            "\"<neg>\" \"s@example.com\"\"a@example.com,b@example.com\" \"20240101\" \"-5\" "
                            "\"Hi \"there\"\" \"rule 7\" \"/q/<neg>\" \"-12\" \"quarantine\" \"18446744073709551615\" \n");
}

TEST(ContentRecord, ListShowsTheFiftyNewest) {
  World world;
  std::string script;
  // The times are 100 + (i*7) % 55. Since 7 and 55 share no factor, each time from 100 to 154
  // occurs exactly once, in shuffled order.
  for (int i = 0; i < 55; ++i) {
    script += kProgram + " insert m" + std::to_string(i) + " s r d " + std::to_string(100 + (i * 7) % 55) +
              " sub rep p 1 act 1 || echo insert-failed\n";
  }
  ASSERT_EQ(world.RunScenario(script).out, "");
  RunResult result = world.Run(kProgram, {"list"});
  ASSERT_EQ(result.exit_status, 0);
  ASSERT_EQ(result.out.compare(0, kHeader.size(), kHeader), 0);
  std::vector<std::string> times;
  size_t at = kHeader.size();
  // Each line after the header is one record; its received time is collected to check the order
  // and the count.
  while (at < result.out.size()) {
    size_t end = result.out.find('\n', at);
    std::string line = result.out.substr(at, end - at);
    // The fifth quoted field (after the ninth quote) is the received time.
    size_t quote = 0;
    for (int q = 0; q < 9; ++q) quote = line.find('"', quote) + 1;
    times.push_back(line.substr(quote, line.find('"', quote) - quote));
    at = end + 1;
  }
  ASSERT_EQ(times.size(), 50u);
  EXPECT_EQ(times.front(), "154");
  EXPECT_EQ(times.back(), "105") << "the five oldest (100 to 104) are left out";
}

// ten holds 10 fields after "insert" and twelve holds 12, so neither has the 11 that insert needs.
// Every wrong command line prints the usage and still exits 0.
TEST(ContentRecord, WrongCommandLinesPrintTheUsage) {
  World world;
  std::vector<std::string> ten = Insert("x", "1", "1", "1");
  ten.pop_back();
  std::vector<std::string> twelve = Insert("x", "1", "1", "1");
  twelve.push_back("extra");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"show"}, ten,
                                               twelve}) {
    RunResult result = world.Run(kProgram, args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, kUsage);
  }
  EXPECT_EQ(world.Run(kProgram, {"list"}).out, kHeader) << "nothing was stored";
}

}  // namespace
