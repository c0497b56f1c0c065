/*
 * Tests the configuration calls over a fresh store: values round-trip and stay under conf/, and
 * failures give negative codes without touching the output.
 */
#include "common/mailsvc/conf.h"

#include "common/mailsvc/store.h"
#include "mailsvc/test_support.h"
#include "mailsvc/testing.h"

namespace {

class ConfTest : public mailsvc_test::MailsvcTest {};

TEST_F(ConfTest, SetThenGetAndCheck) {
  ASSERT_EQ(mailConfSet("archive_enable_schedule", "yes", true, 0), 0);
  std::string value;
  ASSERT_EQ(mailConfGet("archive_enable_schedule", value), 0);
  EXPECT_EQ(value, "yes");
  EXPECT_TRUE(mailConfCheckKeyValue("archive_enable_schedule", "yes"));
  EXPECT_FALSE(mailConfCheckKeyValue("archive_enable_schedule", "no"));

  ASSERT_EQ(mailConfSet("archive_enable_schedule", "no", false, 0), 0);
  ASSERT_EQ(mailConfGet("archive_enable_schedule", value), 0);
  EXPECT_EQ(value, "no");

  std::string raw;
  ASSERT_EQ(mailsvc::BackendStore().Get("conf/archive_enable_schedule", &raw), 0)
      << "configuration keys live under conf/";
  EXPECT_EQ(raw, "no");
}

TEST_F(ConfTest, AbsentKeyIsAFailureThatKeepsTheOutput) {
  std::string value = "untouched";
  EXPECT_LT(mailConfGet("archive_destination", value), 0);
  EXPECT_EQ(value, "untouched");
  // An absent key does not match an empty expected value; only a stored empty value does, as the
  // next test shows.
  EXPECT_FALSE(mailConfCheckKeyValue("archive_destination", ""));
  EXPECT_TRUE(log_lines_.empty()) << "an absent key is not an error to log";
}

TEST_F(ConfTest, EmptyValueIsStoredAndRead) {
  // An empty string is a real stored value, distinct from having no record.
  ASSERT_EQ(mailConfSet("archive_destination", "", true, 0), 0);
  std::string value = "x";
  ASSERT_EQ(mailConfGet("archive_destination", value), 0);
  EXPECT_EQ(value, "");
  EXPECT_TRUE(mailConfCheckKeyValue("archive_destination", ""));
}

TEST_F(ConfTest, StoreFailuresAreNegative) {
  // Every store call fails once the store's file sits in a missing folder.
  mailsvc::testing::SetStoreLocation(Path("no/such/backend.db"), mailsvc_test::kStoreOwner);
  std::string value;
  EXPECT_LT(mailConfGet("a", value), 0);
  EXPECT_LT(mailConfSet("a", "b", true, 0), 0);
  EXPECT_FALSE(mailConfCheckKeyValue("a", "b"));
}

TEST_F(ConfTest, ReservedArgumentMustBeZero) {
  // A nonzero reserved argument is refused before anything is written, so the key stays absent.
  EXPECT_LT(mailConfSet("a", "b", true, 1), 0);
  std::string value;
  EXPECT_LT(mailConfGet("a", value), 0);
}

}  // namespace
