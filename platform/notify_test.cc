/*
 * Tests for sending notifications and for reading the Windows domain state. Each test points the
 * state root at a temporary folder and creates an empty texts folder; Records parses
 * notifications.log one line at a time as JSON. The cases cover rendering, the missing-text
 * fallback, filtering, rejected tags and flags, an unreadable filter, an unwritable log, and the
 * joined flag read from state/windows_domain.
 */
#include <sys/stat.h>
#include <time.h>

#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/olibc_err.h"
#include "common/platform/olibc_str.h"
#include "common/platform/orva_notify.h"
#include "common/platform/orva_wins.h"
#include "platform/test_support.h"
#include "platform/testing.h"

namespace {

using orva_platform_test::ReadFile;
using orva_platform_test::TempDir;
using orva_platform_test::WriteFile;

class Notify : public ::testing::Test {
 protected:
  void SetUp() override {
    orva_platform::SetStateRootForTesting(dir_.File("state"));
    ASSERT_EQ(mkdir(texts_.c_str(), 0755), 0);
  }
  // Points the state root back at the fixed path so that later tests do not use this test's
  // temporary folder after it is deleted.
  void TearDown() override { orva_platform::SetStateRootForTesting("/var/lib/orva"); }

  // The notification log's records.
  std::vector<Json::Value> Records() {
    std::vector<Json::Value> records;
    std::string log = ReadFile(dir_.File("state/notifications.log"));
    // The "<missing>" marker from ReadFile is treated as no log at all, giving zero records.
    if (log == "<missing>") return records;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      Json::Value record;
      std::istringstream in(line);
      std::string errors;
      // Each line must parse on its own, which proves that every record sits on exactly one line.
      EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &record, &errors)) << line;
      records.push_back(record);
    }
    return records;
  }

  int Send(const char* tag, const OLIBC_SZHASH* map) {
    // texts_ already ends in "/", so the joined path holds "//", which the file system treats as
    // one separator.
    return ORVASysNotifySendNotificationCustomized(tag, (texts_ + "/").c_str(), filter_.c_str(), map, 0);
  }

  TempDir dir_;
  std::string texts_ = dir_.File("texts");
  std::string filter_ = dir_.File("notify.filter");
};

TEST_F(Notify, RendersTheTextAndAppendsOneJsonLine) {
  WriteFile(texts_ + "/BREVANT_SERVER_SENDER_QUOTA_EXCEED",
            "Sender %SENDER% went over the quota (%SENDER%, %SENDERX%).\n");
  POLIBC_SZHASH map = OLIBCSzHashAlloc(1024);
  // A value holding a placeholder is not rendered again.
  OLIBCSzHashSetValue(map, "%SENDER%", "Alice %SENDERX%");
  OLIBCSzHashSetValue(map, "%SENDERX%", "longer key");
  time_t before = time(nullptr);
  ASSERT_EQ(Send("BREVANT_SERVER_SENDER_QUOTA_EXCEED", map), 0);
  ASSERT_EQ(Send("BREVANT_SERVER_CLUSTER_NOT_HEALTHY", nullptr), 0);
  OLIBCSzHashFree(map);

  std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["tag"].asString(), "BREVANT_SERVER_SENDER_QUOTA_EXCEED");
  // "%SENDER%" becomes "Alice %SENDERX%", and that inserted "%SENDERX%" is not replaced again;
  // only the "%SENDERX%" written in the template becomes "longer key". The template's trailing
  // line break is gone.
  EXPECT_EQ(records[0]["text"].asString(),
            "Sender Alice %SENDERX% went over the quota (Alice %SENDERX%, longer key).");
  EXPECT_EQ(records[0]["placeholders"]["%SENDER%"].asString(), "Alice %SENDERX%");
  // The record's time is taken after before was read, so it cannot be smaller.
  EXPECT_GE(records[0]["time"].asInt64(), static_cast<Json::Int64>(before));
  // No text file: the tag is the text.
  EXPECT_EQ(records[1]["text"].asString(), "BREVANT_SERVER_CLUSTER_NOT_HEALTHY");
  // A send without placeholders still records an empty object rather than null.
  EXPECT_TRUE(records[1]["placeholders"].isObject());
  EXPECT_EQ(records[1]["placeholders"].size(), 0u);
}

TEST_F(Notify, FilteredTagsAreNotSent) {
  WriteFile(filter_, "# muted on this appliance\n  BREVANT_SERVER_DOMAIN_LEAVE \r\n\nBREVANT_SERVER\n");
  // The indented line with a trailing blank and CR still mutes this tag, so no record is written.
  ASSERT_EQ(Send("BREVANT_SERVER_DOMAIN_LEAVE", nullptr), 0);
  EXPECT_EQ(Records().size(), 0u);
  // Only whole lines match.
  ASSERT_EQ(Send("BREVANT_SERVER_ARCHIVE_SHARE_REMOVE", nullptr), 0);
  ASSERT_EQ(Records().size(), 1u);
}

TEST_F(Notify, Failures) {
  struct Case {
    const char* tag;
  } bad_tags[] = {{"../../etc/shadow"}, {""}, {"TAG WITH SPACE"}, {"TAG.txt"}};
  // A path climb, an empty tag, a space and a dot are each rejected with OLIBC_ERR_INVALID.
  for (const Case& c : bad_tags) {
    EXPECT_LT(Send(c.tag, nullptr), 0) << c.tag;
    EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_INVALID);
  }
  // Flags other than 0 are rejected.
  EXPECT_LT(ORVASysNotifySendNotificationCustomized("T", texts_.c_str(), filter_.c_str(), nullptr, 1), 0);
  // A filter that cannot be read is a failure, not an empty filter.
  ASSERT_EQ(mkdir(filter_.c_str(), 0755), 0);
  // A folder at the filter's path cannot be read as a file, so the send fails and nothing is
  // appended.
  EXPECT_LT(Send("T", nullptr), 0);
  EXPECT_EQ(Records().size(), 0u);
}

TEST_F(Notify, LogThatCannotBeWrittenIsAFailure) {
  ASSERT_EQ(mkdir(dir_.File("state").c_str(), 0755), 0);
  // A folder at the log's path makes opening the log for writing fail, so the send must fail.
  ASSERT_EQ(mkdir(dir_.File("state/notifications.log").c_str(), 0755), 0);
  EXPECT_LT(Send("T", nullptr), 0);
}

TEST_F(Notify, WindowsDomainState) {
  // Before the state folder exists there is no state file, which counts as not joined.
  EXPECT_EQ(ORVAWinsADSJoined(), 0);  // never joined: no state file
  ASSERT_EQ(mkdir(dir_.File("state").c_str(), 0755), 0);
  std::string state = dir_.File("state/windows_domain");
  struct Case {
    const char* contents;
    int joined;
  } cases[] = {{"joined= yes\n", 1}, {"joined = yes\n", 1}, {"joined= no\n", 0}, {"short_name= CORP\n", 0}};
  // Blanks around "=" do not matter; "no" and a file that lacks the key both give 0.
  for (const Case& c : cases) {
    WriteFile(state, c.contents);
    EXPECT_EQ(ORVAWinsADSJoined(), c.joined) << c.contents;
  }
  ASSERT_EQ(remove(state.c_str()), 0);
  ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
  // A folder at the state file's path cannot be read, which is reported as a negative error rather
  // than "not joined".
  EXPECT_LT(ORVAWinsADSJoined(), 0);
}

}  // namespace
