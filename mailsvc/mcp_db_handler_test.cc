/*
 * Runs MCPDBHandler's Insert and Retrieve against the store. Every field survives the round trip,
 * an equal record is stored once, and records come back newest first. The filter's paging, bounds,
 * column choice and refusals behave as Retrieve defines them.
 */
#include "common/mailsvc/mcp_db_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mailsvc/store.h"
#include "mailsvc/test_support.h"

namespace {

class MCPDBHandlerTest : public mailsvc_test::MailsvcTest {
 protected:
  // The arguments fill MCPRecord in its field order, with score after path and size last.
  static MCPRecord Record(const std::string& id, int64_t received, int32_t score = 0, uint64_t size = 0) {
    return MCPRecord{id, "s@example.com", "r@example.com", "20240101", received, "subject " + id, "report", "/q/" + id,
                     score, "quarantine", size};
  }
  // The filter the record tool lists with: the 50 newest.
  static MCPDBFilter Newest(int limit) {
    // Empty texts, -1 time bounds and a 0..0 score range are what Selected treats as no condition.
    return MCPDBFilter{0, limit, "*", "", "", "", "", "", "", -1, -1, 0, 0, 0, true, "receivedTime", "DESC"};
  }
  static std::vector<std::string> Ids(const std::vector<MCPRecord>& records) {
    std::vector<std::string> ids;
    for (const MCPRecord& record : records) ids.push_back(record.message_id);
    return ids;
  }
};

TEST_F(MCPDBHandlerTest, StoresEveryFieldAndListsNewestFirst) {
  MCPDBHandler handler;
  // This record has quotes, a newline, a negative time, the lowest int32 score and the largest
  // size. The time -5 still keys below every positive time, so this record lists last.
  MCPRecord odd{"<id'1>", "\"Sender\" <s@x>", "a@x,b@x", "20240102", -5, "quote ' and \" and \\", "multi\nline",
                "/path with blanks", -2147483647 - 1, "drop", UINT64_MAX};
  ASSERT_EQ(handler.Insert(odd), 0);
  ASSERT_EQ(handler.Insert(Record("late", 300)), 0);
  ASSERT_EQ(handler.Insert(Record("early", 100)), 0);
  ASSERT_EQ(handler.Insert(Record("early-again", 100)), 0) << "equal times are two records";
  // The filter runs an insert again when the first one failed after its
  // commit: an equal record is stored once.
  ASSERT_EQ(handler.Insert(Record("late", 300)), 0);

  std::vector<MCPRecord> records;
  ASSERT_EQ(handler.Retrieve(Newest(50), records), 0);
  // Equal times keep their insertion order under the stable sort, so "early" comes before
  // "early-again".
  EXPECT_EQ(Ids(records), (std::vector<std::string>{"late", "early", "early-again", "<id'1>"}));
  const MCPRecord& back = records.back();
  EXPECT_EQ(back.sender, odd.sender);
  EXPECT_EQ(back.receivers, odd.receivers);
  EXPECT_EQ(back.dateNumber, odd.dateNumber);
  EXPECT_EQ(back.receivedTime, odd.receivedTime);
  EXPECT_EQ(back.subject, odd.subject);
  EXPECT_EQ(back.report, odd.report);
  EXPECT_EQ(back.path, odd.path);
  EXPECT_EQ(back.score, odd.score);
  EXPECT_EQ(back.actions, odd.actions);
  EXPECT_EQ(back.size, odd.size);
}

TEST_F(MCPDBHandlerTest, FilterSelectsPagesAndChoosesColumns) {
  MCPDBHandler handler;
  // Record mi has time 1000+i, score i and size 10i.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(handler.Insert(Record("m" + std::to_string(i), 1000 + i, i, i * 10)), 0);

  std::vector<MCPRecord> newest;
  ASSERT_EQ(handler.Retrieve(Newest(50), newest), 0);
  ASSERT_EQ(newest.size(), 50u);
  EXPECT_EQ(newest.front().message_id, "m59");
  EXPECT_EQ(newest.back().message_id, "m10");

  MCPDBFilter page = Newest(3);
  // Offset 58 of 60 leaves indices 58 and 59, the two oldest.
  page.offset = 58;
  std::vector<MCPRecord> records;
  ASSERT_EQ(handler.Retrieve(page, records), 0);
  EXPECT_EQ(Ids(records), (std::vector<std::string>{"m1", "m0"})) << "the page is cut at the end";

  MCPDBFilter bounded = Newest(-1);
  bounded.ordered = false;
  bounded.receivedTimeFrom = 1010;
  bounded.receivedTimeTo = 1030;
  bounded.scoreFrom = 15;
  bounded.scoreTo = 40;
  bounded.sizeFrom = 180;
  bounded.subject = "subject m2";
  records.clear();
  ASSERT_EQ(handler.Retrieve(bounded, records), 0);
  // Time 1010..1030 keeps m10..m30, score 15..40 keeps m15..m30, size 180 and up keeps m18..m30,
  // and the subject text keeps m20..m29. Unordered, they come in key order, which is time order.
  EXPECT_EQ(Ids(records), (std::vector<std::string>{"m20", "m21", "m22", "m23", "m24", "m25", "m26", "m27", "m28",
                                                    "m29"}));

  MCPDBFilter columns = Newest(1);
  columns.columns = "message_id,score";
  records.clear();
  ASSERT_EQ(handler.Retrieve(columns, records), 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message_id, "m59");
  EXPECT_EQ(records[0].score, 59);
  EXPECT_EQ(records[0].subject, "") << "a column not asked for stays empty";
  EXPECT_EQ(records[0].receivedTime, 0);
}

TEST_F(MCPDBHandlerTest, RefusesUnknownFieldsAndSkipsDamagedRecords) {
  MCPDBHandler handler;
  ASSERT_EQ(handler.Insert(Record("good", 5)), 0);
  // A key under the record prefix whose value is not JSON.
  ASSERT_EQ(mailsvc::BackendStore().Put("mcp_record/damaged", "{not json"), 0);
  std::vector<MCPRecord> records;
  ASSERT_EQ(handler.Retrieve(Newest(50), records), 0);
  EXPECT_EQ(Ids(records), std::vector<std::string>{"good"});
  EXPECT_TRUE(Logged("damaged content-policy record [mcp_record/damaged]"));

  MCPDBFilter bad_order = Newest(50), bad_direction = Newest(50), bad_column = Newest(50);
  bad_order.orderBy = "nonsense";
  bad_direction.orderDirection = "SIDEWAYS";
  bad_column.columns = "message_id,nonsense";
  // Each filter is refused before the store is read, so nothing is added to records.
  for (const MCPDBFilter& bad : {bad_order, bad_direction, bad_column}) {
    records.clear();
    EXPECT_LT(handler.Retrieve(bad, records), 0);
    EXPECT_TRUE(records.empty());
  }
}

}  // namespace
