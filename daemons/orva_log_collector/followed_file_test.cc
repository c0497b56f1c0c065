// Following a log file by name: whole lines only, rotation, truncation,
// resuming at a saved place.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "daemons/orva_log_collector/followed_file.h"

namespace {

// Runs FollowedFile against real files in a fresh temporary directory. Each test writes with
// Append, pulls lines with Read and checks the lines or the saved place. SetUp makes the directory
// and the log path inside it, and TearDown deletes the directory recursively, so no test sees
// another's files.
class Followed : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/followed_file_test.XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl must be a writable array and not a
    // literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/postfix.log";
  }
  void TearDown() override { system(("rm -rf " + dir_).c_str()); }
  // Each call opens the file anew in append mode, which creates it when absent. An empty path
  // means the test's own log.
  void Append(const std::string& text, const std::string& path = "") {
    std::ofstream(path.empty() ? path_ : path, std::ios::app) << text;
  }
  std::vector<std::string> Read(FollowedFile* file, size_t max = 1 << 20) {
    std::vector<std::string> lines;
    file->ReadLines(&lines, max);
    return lines;
  }
  std::string dir_, path_;
};

using Lines = std::vector<std::string>;

TEST_F(Followed, HandsOutWholeLinesOnly) {
  FollowedFile file(path_);
  EXPECT_EQ(Read(&file), Lines{});  // no file yet
  Append("one\ntwo\nthr");
  EXPECT_EQ(Read(&file), (Lines{"one", "two"}));
  // "one\ntwo\n" is 8 bytes, so the offset stops after the last whole line and "thr" waits to be
  // completed.
  EXPECT_EQ(file.offset(), 8);
  EXPECT_EQ(Read(&file), Lines{});
  Append("ee\n\nfour\n");
  EXPECT_EQ(Read(&file), (Lines{"three", "", "four"}));
}

TEST_F(Followed, ReadsTheRotatedFileToItsEndThenTheNewOne) {
  FollowedFile file(path_);
  Append("a\n");
  EXPECT_EQ(Read(&file), Lines{"a"});
  Append("b\nunfinished");
  // The follower still holds the renamed file open. Its unended last line is handed out because a
  // new file now holds the name.
  ASSERT_EQ(rename(path_.c_str(), (path_ + ".1").c_str()), 0);
  Append("c\n");
  EXPECT_EQ(Read(&file), (Lines{"b", "unfinished", "c"}));
  Append("d\n");
  EXPECT_EQ(Read(&file), Lines{"d"});
}

TEST_F(Followed, ReadsATruncatedFileFromItsStart) {
  FollowedFile file(path_);
  Append("first line\nsecond line\n");
  EXPECT_EQ(Read(&file).size(), 2u);
  // 23 bytes were read, so a file now holding 2 bytes is smaller than the offset and is read again
  // from byte 0.
  ASSERT_EQ(truncate(path_.c_str(), 0), 0);
  Append("x\n");
  EXPECT_EQ(Read(&file), Lines{"x"});
}

TEST_F(Followed, ResumesOnlyInTheSameFile) {
  Append("a\nb\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  {
    FollowedFile file(path_);
    // Offset 2 is just past "a\n".
    file.Resume(st.st_ino, 2);
    EXPECT_EQ(Read(&file), Lines{"b"});
  }
  {
    FollowedFile file(path_);
    file.Resume(st.st_ino + 1, 2);  // another file has the name now
    EXPECT_EQ(Read(&file), (Lines{"a", "b"}));
  }
  {
    FollowedFile file(path_);
    file.Resume(st.st_ino, 100);  // shorter than the saved place: truncated
    EXPECT_EQ(Read(&file), (Lines{"a", "b"}));
  }
}

TEST_F(Followed, StopsNearTheByteLimitAndCutsOverlongLines) {
  FollowedFile file(path_);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  Append(text);
  // The two reads together must give each of the 20000 lines exactly once, with none lost or
  // repeated at the cut.
  Lines first = Read(&file, 1000);
  ASSERT_FALSE(first.empty());
  EXPECT_LT(first.size(), 20000u);
  Lines rest = Read(&file);
  EXPECT_EQ(first.size() + rest.size(), 20000u);
  EXPECT_EQ(rest.back(), "line 19999");

  // A line of kMaxLine + 10 bytes comes out as one kMaxLine piece and a 10-byte rest.
  Append(std::string(FollowedFile::kMaxLine + 10, 'x') + "\n");
  Lines long_line = Read(&file);
  ASSERT_EQ(long_line.size(), 2u);
  EXPECT_EQ(long_line[0].size(), FollowedFile::kMaxLine);
  EXPECT_EQ(long_line[1], std::string(10, 'x'));
}

}  // namespace
