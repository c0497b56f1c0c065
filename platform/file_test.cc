/*
 * Tests for the file helpers, each building its own entries in a fresh TempDir and comparing
 * results and OLIBCErrGet codes with tables of expected values. Files, folders, links to folders,
 * dangling links and missing names are checked for existence and folder type; touching is checked
 * on new, existing and unreachable paths; directory enumeration is checked by prefix, flag,
 * ordering and appending. The EnumDir fixture allocates the result list in SetUp and frees it in
 * TearDown, so each case starts from an empty list.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/platform/olibc_err.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_str.h"
#include "platform/test_support.h"

namespace {

using orva_platform_test::ReadFile;
using orva_platform_test::TempDir;
using orva_platform_test::WriteFile;

// Joins the entries with single spaces in list order, so one string comparison checks both the
// contents and their order; an empty list gives "".
std::string Joined(POLIBC_SZLIST list) {
  std::string text;
  for (int i = 0; i < OLIBCSzListCount(list); ++i) text += std::string(i ? " " : "") + OLIBCSzListGet(list, i);
  return text;
}

TEST(File, ExistAndCheckDir) {
  TempDir dir;
  WriteFile(dir.File("file"), "x");
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  // The link is relative, so it resolves to "sub" inside the same folder; the table expects it to
  // count as an existing folder, which means both checks follow links.
  ASSERT_EQ(symlink("sub", dir.File("link-to-dir").c_str()), 0);
  // Its target never exists, so the table expects both checks to report 0, the same as a name that
  // is missing altogether.
  ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
  struct Case {
    const char* name;
    int exists;
    int is_dir;
  } cases[] = {
      {"file", 1, 0}, {"sub", 1, 1}, {"link-to-dir", 1, 1}, {"dangling", 0, 0}, {"missing", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OLIBCFileExist(dir.File(c.name).c_str()), c.exists) << c.name;
    EXPECT_EQ(OLIBCFileCheckDir(dir.File(c.name).c_str()), c.is_dir) << c.name;
  }
}

TEST(File, TouchMakesAnEmptyFileAndKeepsAnExistingOne) {
  TempDir dir;
  ASSERT_EQ(OLIBCFileTouch(dir.File("new").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.File("new")), "");
  WriteFile(dir.File("old"), "content");
  ASSERT_EQ(OLIBCFileTouch(dir.File("old").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.File("old")), "content");
  // The parent "missing" does not exist, so no file can be created and the failure must be
  // reported as OLIBC_ERR_NOT_FOUND.
  EXPECT_LT(OLIBCFileTouch(dir.File("missing/new").c_str()), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_NOT_FOUND);
  // A dangling link is not followed to create its target.
  ASSERT_EQ(symlink("elsewhere", dir.File("dangling").c_str()), 0);
  EXPECT_LT(OLIBCFileTouch(dir.File("dangling").c_str()), 0);
  // Checks that the link's target was not created as a side effect of the failed touch.
  EXPECT_EQ(OLIBCFileExist(dir.File("elsewhere").c_str()), 0);
}

class EnumDir : public ::testing::Test {
 protected:
  // Five regular files, three of them starting with "aggr_maillog-", plus a folder and a link that
  // also carry the prefix; "aggr_maillog" alone lacks the dash and so does not match it.
  void SetUp() override {
    for (const char* name : {"aggr_maillog-20240302.xz", "aggr_maillog-20240229.xz", "aggr_maillog",
                             "other.log", "aggr_maillog-20240301"}) {
      WriteFile(dir_.File(name), "x");
    }
    ASSERT_EQ(mkdir(dir_.File("aggr_maillog-dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("other.log", dir_.File("aggr_maillog-link").c_str()), 0);
    list_ = OLIBCSzListAlloc(1);
  }
  void TearDown() override { OLIBCSzListFree(list_); }

  TempDir dir_;
  POLIBC_SZLIST list_ = nullptr;
};

TEST_F(EnumDir, RegularFilesWithPrefixSortedByName) {
  // Only the three dated regular files match: the folder and the link are left out, and the
  // results come back sorted by name, so 20240229 precedes 20240301 and 20240302.
  EXPECT_EQ(OLIBCFileEnumDir(dir_.path().c_str(), "aggr_maillog-", list_, 130), 3);
  EXPECT_EQ(Joined(list_), "aggr_maillog-20240229.xz aggr_maillog-20240301 aggr_maillog-20240302.xz");
}

TEST_F(EnumDir, EveryEntryWithoutPrefix) {
  // With no prefix, all 7 entries come back, sorted by name: the 5 files, the folder and the link.
  EXPECT_EQ(OLIBCFileEnumDir(dir_.path().c_str(), nullptr, list_, 128), 7);
  EXPECT_EQ(Joined(list_),
            "aggr_maillog aggr_maillog-20240229.xz aggr_maillog-20240301 aggr_maillog-20240302.xz "
            "aggr_maillog-dir aggr_maillog-link other.log");
}

TEST_F(EnumDir, FoldersAndFullPathsAppendedToTheList) {
  OLIBCSzListPush(list_, "kept");
  // The list already holds "kept", and the result is expected after it, so enumeration appends
  // rather than clearing. With OLIBC_ENUM_DIRS the folder is the only match, and it is given as a
  // full path.
  EXPECT_EQ(OLIBCFileEnumDir((dir_.path() + "/").c_str(), "aggr", list_, OLIBC_ENUM_DIRS), 1);
  EXPECT_EQ(Joined(list_), "kept " + dir_.File("aggr_maillog-dir"));
}

TEST_F(EnumDir, Failures) {
  // A missing folder fails and sets OLIBC_ERR_NOT_FOUND.
  EXPECT_LT(OLIBCFileEnumDir(dir_.File("missing").c_str(), nullptr, list_, 128), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_NOT_FOUND);
  // An unsupported flag value is rejected with OLIBC_ERR_INVALID.
  EXPECT_LT(OLIBCFileEnumDir(dir_.path().c_str(), nullptr, list_, 0x100), 0);
  EXPECT_EQ(OLIBCErrGet(), OLIBC_ERR_INVALID);
  EXPECT_LT(OLIBCFileEnumDir(dir_.path().c_str(), nullptr, nullptr, 128), 0);
  // After all three failures the list is still empty, so a failed enumeration adds nothing to it.
  EXPECT_EQ(OLIBCSzListCount(list_), 0);
}

}  // namespace
