/*
 * Tests the string list, the string hash and the per-thread last error through their public calls.
 * The cases cover growth past the first capacity, ownership of copied strings, byte-order sorting,
 * walking every hash slot, and which error code and source file each failure leaves recorded.
 */
#include <string.h>

#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/platform/olibc_err.h"
#include "common/platform/olibc_str.h"

namespace {

TEST(SzList, GrowsBeyondCapacityAndKeepsOrder) {
  POLIBC_SZLIST list = OLIBCSzListAlloc(2);
  ASSERT_NE(list, nullptr);
  // Each push returns its index, 0 to 99, across several doublings from capacity 2.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(OLIBCSzListPush(list, std::to_string(i).c_str()), i);
  EXPECT_EQ(OLIBCSzListCount(list), 100);
  EXPECT_STREQ(OLIBCSzListGet(list, 0), "0");
  EXPECT_STREQ(OLIBCSzListGet(list, 99), "99");
  EXPECT_EQ(OLIBCSzListGet(list, 100), nullptr);
  EXPECT_EQ(OLIBCSzListGet(list, -1), nullptr);
  OLIBCSzListFree(list);
}

TEST(SzList, CopiesItems) {
  POLIBC_SZLIST list = OLIBCSzListAlloc(1);
  char item[] = "original";
  ASSERT_EQ(OLIBCSzListPush(list, item), 0);
  // The list holds its own copy, so changing the caller's buffer leaves the item as it was.
  strcpy(item, "changed!");
  EXPECT_STREQ(OLIBCSzListGet(list, 0), "original");
  OLIBCSzListFree(list);
}

TEST(SzList, SortsByByteValue) {
  POLIBC_SZLIST list = OLIBCSzListAlloc(4);
  // Upper case before lower case and UTF-8 bytes after ASCII, whatever the locale.
  for (const char* item : {"b", "\xc3\xa9", "B", "a-10", "a-2", ""}) OLIBCSzListPush(list, item);
  ASSERT_EQ(OLIBCSzListSortItems(list, 1), 0);
  std::string ascending;
  for (int i = 0; i < OLIBCSzListCount(list); ++i) ascending += std::string("[") + OLIBCSzListGet(list, i) + "]";
  // "" sorts first, 'B' (0x42) before 'a' (0x61), "a-10" before "a-2" since '1' < '2', and the
  // item starting with byte 0xC3 after every ASCII item.
  EXPECT_EQ(ascending, "[][B][a-10][a-2][b][\xc3\xa9]");
  ASSERT_EQ(OLIBCSzListSortItems(list, 0), 0);
  EXPECT_STREQ(OLIBCSzListGet(list, 0), "\xc3\xa9");
  EXPECT_STREQ(OLIBCSzListGet(list, 5), "");
  OLIBCSzListFree(list);
}

TEST(SzList, NullArgumentsFailAndSetTheLastError) {
  EXPECT_LT(OLIBCSzListPush(nullptr, "x"), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_INVALID);
  // The recorded file is just the base name of the source that set the error.
  EXPECT_STREQ(OLIBCErrorGetFile(), "sz_list.cc");
  EXPECT_GT(OLIBCErrorGetLine(), 0);
  // A capacity of 0 is raised to 1, so this list still works.
  POLIBC_SZLIST list = OLIBCSzListAlloc(0);
  EXPECT_LT(OLIBCSzListPush(list, nullptr), 0);
  EXPECT_EQ(OLIBCSzListCount(list), 0);
  EXPECT_LT(OLIBCSzListCount(nullptr), 0);
  EXPECT_LT(OLIBCSzListSortItems(nullptr, 1), 0);
  OLIBCSzListFree(list);
  OLIBCSzListFree(nullptr);
}

TEST(SzHash, SetReplaceAndGet) {
  POLIBC_SZHASH hash = OLIBCSzHashAlloc(1024);
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(OLIBCSzHashSetValue(hash, "%SENDER%", "Alice"), 0);
  EXPECT_EQ(OLIBCSzHashSetValue(hash, "%SENDER%", "Bob"), 0);
  EXPECT_EQ(OLIBCSzHashSetValue(hash, "", "empty key"), 0);
  // Setting "%SENDER%" twice replaces its value, and the empty string is a key like any other: two
  // entries.
  EXPECT_EQ(OLIBCSzHashCount(hash), 2);
  EXPECT_STREQ(OLIBCSzHashGetValue(hash, "%SENDER%"), "Bob");
  EXPECT_STREQ(OLIBCSzHashGetValue(hash, ""), "empty key");
  EXPECT_EQ(OLIBCSzHashGetValue(hash, "%DOMAIN%"), nullptr);
  EXPECT_LT(OLIBCSzHashSetValue(hash, "k", nullptr), 0);
  EXPECT_LT(OLIBCSzHashSetValue(nullptr, "k", "v"), 0);
  OLIBCSzHashFree(hash);
}

// Starting at 8 slots, 500 keys force several doublings; walking every slot afterwards must find
// each key exactly once with its last value.
TEST(SzHash, GrowsAndSlotWalkSeesEveryEntryOnce) {
  POLIBC_SZHASH hash = OLIBCSzHashAlloc(8);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 500; ++i) {
    std::string key = "group" + std::to_string(i);
    expected[key] = "value" + std::to_string(i);
    ASSERT_EQ(OLIBCSzHashSetValue(hash, key.c_str(), expected[key].c_str()), 0);
  }
  EXPECT_EQ(OLIBCSzHashCount(hash), 500);
  EXPECT_GT(OLIBCSzHashSlotCount(hash), 500);
  std::map<std::string, std::string> seen;
  for (int slot = 0; slot < OLIBCSzHashSlotCount(hash); ++slot) {
    const char* key = nullptr;
    const char* value = nullptr;
    int occupied = OLIBCSzHashSlotGet(hash, slot, &key, &value);
    ASSERT_GE(occupied, 0);
    if (occupied) {
      EXPECT_TRUE(seen.emplace(key, value).second) << key;
    }
  }
  EXPECT_EQ(seen, expected);
  // The slot count itself is one past the last slot, so it is rejected.
  EXPECT_LT(OLIBCSzHashSlotGet(hash, OLIBCSzHashSlotCount(hash), nullptr, nullptr), 0);
  OLIBCSzHashFree(hash);
}

TEST(LastError, IsKeptPerThread) {
  OLIBCErrSet(OLIBC_ERR_IO, "/some/dir/writer.cc", 42);
  std::thread other([] {
    // A new thread starts with no error, whatever the creating thread set.
    EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_NONE);
    OLIBCErrSet(OLIBC_ERR_TIMEOUT, "other.cc", 7);
  });
  other.join();
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_IO);
  // The directory part "/some/dir/" is dropped from the recorded file.
  EXPECT_STREQ(OLIBCErrorGetFile(), "writer.cc");
  EXPECT_EQ(OLIBCErrorGetLine(), 42);
}

}  // namespace
