/*
 * Checks the file helpers in a temporary folder. The rename helpers are checked for replacing the
 * target, setting its mode, keeping errno and refusing a link. The other cases cover
 * CreateFileAnew with links, mtime and folder checks, and copying a stream with PopenToFile.
 * Helpers from MailsvcTest make the folder's files (WriteFile, Path) and inspect what was logged
 * (Logged).
 */
#include "common/mailsvc/fileutil.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "mailsvc/test_support.h"

namespace {

class FileUtilTest : public mailsvc_test::MailsvcTest {
 protected:
  // Reads the whole file at path into one string, so the tests can compare contents exactly.
  std::string Content(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(FileUtilTest, RenameReplacesTheTargetWithMapMode) {
  std::string final_path = WriteFile("map", "old\n");
  std::string tmp = WriteFile("map.XXXXXX", "new\n");
  // The temporary file starts as 0600, so the 0644 checked below must come from the move, not from
  // the file's own mode.
  chmod(tmp.c_str(), 0600);
  ASSERT_EQ(renameTmpFileAndChmod(tmp, final_path), 0);
  EXPECT_EQ(Content(final_path), "new\n");
  EXPECT_NE(access(tmp.c_str(), F_OK), 0);
  struct stat st;
  ASSERT_EQ(stat(final_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FileUtilTest, RenameOfAMissingFileFailsWithErrno) {
  std::string final_path = WriteFile("map", "old\n");
  errno = 0;
  // The missing temporary file makes the no-follow open fail with ENOENT. MoveIntoPlace restores
  // errno after logging, so the caller still sees ENOENT.
  EXPECT_LT(renameTmpFileAndChmod(Path("none"), final_path), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Content(final_path), "old\n");
}

// A link in place of the finished file (in a folder others can write) is
// refused: the file it names keeps its mode and nothing is moved.
TEST_F(FileUtilTest, RenameRefusesALinkInPlaceOfTheFinishedFile) {
  std::string final_path = WriteFile("map", "old\n");
  std::string target = WriteFile("secret", "root only\n");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  std::string tmp = Path("map.tmp");
  // The temporary name is a symlink to a 0600 file. The no-follow open fails, so nothing is
  // changed through the link.
  ASSERT_EQ(symlink(target.c_str(), tmp.c_str()), 0);
  EXPECT_LT(renameTmpFileAndChmod(tmp, final_path), 0);
  EXPECT_EQ(Content(final_path), "old\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever stands at the path is replaced by a new file of the caller's:
// a link, or a second name of another file, is never written through.
TEST_F(FileUtilTest, CreateFileAnewNeverWritesThroughWhatWasThere) {
  std::string target = WriteFile("secret", "root only\n");
  for (bool hard_link : {false, true}) {
    std::string path = Path(hard_link ? "hard" : "soft");
    // CreateFileAnew unlinks the name first and then creates it with O_EXCL. Both the symlink and
    // the second hard name are replaced by a new file, and the target keeps its text.
    ASSERT_EQ(hard_link ? link(target.c_str(), path.c_str()) : symlink(target.c_str(), path.c_str()), 0);
    FILE* file = CreateFileAnew(path);
    ASSERT_NE(file, nullptr) << path;
    fputs("3", file);
    fclose(file);
    EXPECT_EQ(Content(path), "3");
  }
  EXPECT_EQ(Content(target), "root only\n");
  // The unlink's ENOENT is ignored, but the open then fails in the absent folder, so the result is
  // null.
  EXPECT_EQ(CreateFileAnew(Path("no/such/folder/progress")), nullptr);
}

TEST_F(FileUtilTest, MtimeAndDirectory) {
  std::string file = WriteFile("f", "x");
  struct utimbuf times = {1700000000, 1700000000};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  EXPECT_EQ(brsGetFileMtime(file), 1700000000);
  EXPECT_EQ(brsGetFileMtime(Path("none")), 0);
  EXPECT_TRUE(brsDirectoryExist(dir_));
  EXPECT_FALSE(brsDirectoryExist(file));
  EXPECT_FALSE(brsDirectoryExist(Path("none")));
  // brsDirectoryExist uses stat, which follows the link, so a link to a folder counts as a folder.
  ASSERT_EQ(symlink(dir_.c_str(), Path("link").c_str()), 0);
  EXPECT_TRUE(brsDirectoryExist(Path("link")));
}

TEST_F(FileUtilTest, PopenToFileCopiesTheWholeStream) {
  // More than one buffer's worth, with NUL bytes.
  FILE* pipe = popen("head -c 20000 /dev/zero; printf 'end'", "r");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(PopenToFile(pipe, Path("out"), "w"), 0);
  pclose(pipe);
  std::string content = Content(Path("out"));
  EXPECT_EQ(content.size(), 20003u);
  EXPECT_EQ(content.substr(20000), "end");

  pipe = popen("printf more", "r");
  // Mode "a" appends the 4 bytes of "more" to the 20003 already written, giving 20007.
  EXPECT_EQ(PopenToFile(pipe, Path("out"), "a"), 0);
  pclose(pipe);
  EXPECT_EQ(Content(Path("out")).size(), 20007u);
}

TEST_F(FileUtilTest, PopenToFileFailures) {
  EXPECT_NE(PopenToFile(nullptr, Path("out"), "w"), 0);
  FILE* pipe = popen("printf x", "r");
  // The folder is missing, so fopen fails; the log check below finds its "cannot open" line.
  EXPECT_NE(PopenToFile(pipe, Path("none/out"), "w"), 0);
  pclose(pipe);
  EXPECT_TRUE(Logged("cannot open"));
}

}  // namespace
