// orva_report_mailer run for real in a sandbox world: real xz, zip and rm;
// recording stand-ins for pflogsumm, the PHP renderer, the message builder
// and sendmail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

const std::string kLogDir = "/var/packages/Brevant-Server/target/var/aggr_log";
// The paths the program passes on and logs join the folder and the file name with two slashes, so
// expected values are built from this.
const std::string kLogDirSlash = kLogDir + "//";
const std::string kProgram = std::string(kBinDir) + "/orva_report_mailer";
const std::string kSummariser = std::string(kBinDir) + "/pflogsumm.pl";
const std::string kRenderer = std::string(kBinDir) + "/brevant_server_log.php";
const std::string kBuilder = std::string(kBinDir) + "/gen_brevant_server_report.py";
const std::string kWorkParent = "/tmp/brevant_server";
// The six-character suffix differs on every run, so tests match it rather than compare it.
const char kWorkDirPattern[] = "/tmp/brevant_server/report_tmp_dir[A-Za-z0-9]{6}";
const char kMessage[] = "From: report@example.com\nTo: a@example.com\nSubject: report\n\nsee attachment\n";
// 2024-03-02 12:00 UTC; yesterday started at 2024-03-01 00:00 (1709251200).
const char kNow[] = "@2024-03-02 12:00:00";
// Rotated logs modified at or after this second belong to yesterday's report. WriteRotated with
// kYesterdayStart - 1 is left out, and with kYesterdayStart it is taken.
constexpr time_t kYesterdayStart = 1709251200;

std::vector<std::string> Errors(const RunResult& result) {
  // Keeps only the error texts logged under the program's own name.
  return ErrorTexts(result, "orva_report_mailer");
}

class ReportMailerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.MakeDir(kWorkParent), 0);
    ASSERT_EQ(world_.MakeDir(kLogDir), 0);
    SetConfKey(world_, "smtp_main_domain", "example.com");
    SetConfKey(world_, "report_recipients", "a@example.com,b@example.com");
    SetConfKey(world_, "report_second_recipients", "c@example.com");
    SetConfKey(world_, "report_sender_address", "report@example.com");

    // pflogsumm: the JSON summary into its file, the text summary (here the
    // logs it was given, read while they exist) on standard output.
    ASSERT_EQ(world_.InstallStandin(kSummariser), 0);
    // Flags such as -d and --zero-fill match no case and are skipped; --json-output consumes its
    // file argument. Each absolute path is printed, so standard output is the given logs joined in
    // argument order, which is what the zip entry later holds.
    ASSERT_EQ(world_.SetStandinControl("pflogsumm.pl", "sh",
                                       "while [ $# -gt 0 ]; do\n"
                                       "  case $1 in\n"
                                       "  --json-output) echo '{\"sent\": 2}' > \"$2\"; shift ;;\n"
                                       "  /*) cat \"$1\" ;;\n"
                                       "  esac\n"
                                       "  shift\n"
                                       "done\n"),
              0);
    ASSERT_EQ(world_.InstallStandin(PhpPath()), 0);
    // $1 is the renderer script, so $2 is the JSON file; its content comes back wrapped in html
    // tags.
    ASSERT_EQ(world_.SetStandinControl(PhpName(), "sh", "echo \"<html>$(cat \"$2\")</html>\"\n"), 0);
    // The builder keeps what it was given for the test to look at.
    ASSERT_EQ(world_.InstallStandin(kBuilder), 0);
    // Copies the html and zip arguments out of the work folder, which the program deletes
    // afterwards, then prints kMessage for the program to hand to sendmail.
    ASSERT_EQ(world_.SetStandinControl("gen_brevant_server_report.py", "sh",
                                       "cp \"$2\" /tmp/seen.html; cp \"$3\" /tmp/seen.zip\n"
                                       "printf '" + std::string(kMessage) + "'\n"),
              0);
    ASSERT_EQ(world_.InstallStandin("/usr/sbin/sendmail"), 0);
    // The recorded input is later compared with kMessage.
    ASSERT_EQ(world_.SetStandinControl("sendmail", "stdin", ""), 0);
  }

  // The file "/bin/php" leads to: Debian's /usr/bin/php is a link through
  // /etc/alternatives, and the stand-in is bound over the file at its end
  // (recording under that file's name).
  static std::string PhpPath() {
    char target[4096];
    const char* resolved = realpath("/usr/bin/php", target);
    // If the link cannot be resolved, the unresolved path is used.
    return resolved ? resolved : "/usr/bin/php";
  }
  static std::string PhpName() {
    std::string path = PhpPath();
    // When there is no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
    // returned.
    return path.substr(path.rfind('/') + 1);
  }

  // A compressed rotated log in the log folder with the given mtime.
  void WriteRotated(const std::string& name, const std::string& content, time_t mtime) {
    std::string path = kLogDir + "/" + name;
    ASSERT_EQ(world_.WriteFile(path, content), 0);
    // For an .xz name, the content is moved to the name without the suffix, and xz then replaces
    // that file with a compressed one at the original path. Any other name, such as .gz, keeps
    // plain text.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".xz") == 0) {
      std::string plain = world_.Path(path.substr(0, path.size() - 3));
      ASSERT_EQ(rename(world_.Path(path).c_str(), plain.c_str()), 0);
      ASSERT_EQ(system(("xz -z '" + plain + "'").c_str()), 0);
    }
    struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    // Sets both access and modification times, last of all, so the compressed file carries the
    // requested mtime.
    ASSERT_EQ(utimes(world_.Path(path).c_str(), times), 0);
  }

  RunResult Mail() {
    RunOptions options;
    // Fixes the clock so that the program's "yesterday" starts at kYesterdayStart.
    options.faketime = kNow;
    // Modification times stay the files' own, not shifted with the clock.
    options.env = {{"NO_FAKE_STAT", "1"}};
    return world_.Run(kProgram, {}, options);
  }

  // The entries of the zip the builder saw, and the first entry's text.
  std::string ZipListing() {
    // Prints the name list, then the first entry's text with no extra newline, so the output can
    // be compared exactly.
    std::string command = "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                          "n = z.namelist(); print(n); print(z.read(n[0]).decode(), end=\"\")' " +
                          world_.Path("/tmp/seen.zip");
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // An empty result makes the caller's comparison fail.
    if (!pipe) return out;
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
  }

  // Work folders left in /tmp/brevant_server.
  std::string LeftInWorkParent() {
    // `ls -A` also lists hidden entries, so empty output means no work folder was left behind.
    RunResult listing = world_.RunScenario("ls -A " + kWorkParent);
    return listing.out;
  }

  World world_;
};

TEST_F(ReportMailerTest, MailsTheSummaryOfYesterdaysLogs) {
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", "live line\n"), 0);
  // One second too early, so this log is neither decompressed nor summarised.
  WriteRotated("aggr_maillog-20240229.xz", "too old\n", kYesterdayStart - 1);
  WriteRotated("aggr_maillog-20240301.xz", "rotated line\n", kYesterdayStart);
  // In the time window but not .xz, so it is only reported as an error.
  WriteRotated("aggr_maillog-20240301.gz", "not xz\n", kYesterdayStart + 60);

  RunResult result = Mail();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(Errors(result),
              ElementsAre("wrong file extension, filename " + kLogDirSlash + "aggr_maillog-20240301.gz"));

  std::vector<StandinCall> summaries = world_.StandinCalls("pflogsumm.pl");
  ASSERT_EQ(summaries.size(), 1u);
  const std::vector<std::string>& args = summaries[0].args;
  ASSERT_EQ(args.size(), 8u) << ::testing::PrintToString(args);
  // The work folder is taken from the --json-output path, the argument after the flag.
  std::string work = args[3].substr(0, args[3].rfind('/'));
  EXPECT_THAT(work, MatchesRegex(kWorkDirPattern));
  // The rotated log comes before the live one, which sets the order of lines in the text summary.
  EXPECT_THAT(args, ElementsAre("-d", "yesterday", "--json-output", work + "/report_summary.json",
                                "--zero-fill", "--verbose-msg-detail",
                                kLogDirSlash + "aggr_maillog-20240301", kLogDirSlash + "aggr_maillog"));

  std::vector<StandinCall> renders = world_.StandinCalls(PhpName());
  ASSERT_EQ(renders.size(), 1u);
  EXPECT_THAT(renders[0].args, ElementsAre(kRenderer, work + "/report_summary.json"));
  EXPECT_EQ(world_.ReadFile("/tmp/seen.html"), "<html>{\"sent\": 2}</html>\n");

  std::vector<StandinCall> builds = world_.StandinCalls("gen_brevant_server_report.py");
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_THAT(builds[0].args, ElementsAre("example.com", work + "/report_content.html", work + "/report.zip",
                                          "a@example.com,b@example.com", "c@example.com"));
  // The text summary, zipped without its folder, named after yesterday.
  EXPECT_EQ(ZipListing(), "['20240301_Brevant_Server_report.txt']\nrotated line\nlive line\n");

  std::vector<StandinCall> mails = world_.StandinCalls("sendmail");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_THAT(mails[0].args, ElementsAre("-f", "report@example.com", "-t"));
  EXPECT_EQ(mails[0].input, kMessage);

  // Clean-up: no work folder, no decompressed copy; the compressed logs stay.
  EXPECT_EQ(LeftInWorkParent(), "");
  // The decompressed copy made for the summariser is removed after the run.
  EXPECT_FALSE(world_.Exists(kLogDir + "/aggr_maillog-20240301"));
  EXPECT_FALSE(world_.Exists(kLogDir + "/aggr_maillog-20240229")) << "too old to decompress";
  EXPECT_TRUE(world_.Exists(kLogDir + "/aggr_maillog-20240301.xz"));
  EXPECT_TRUE(world_.Exists(kLogDir + "/aggr_maillog-20240229.xz"));
}

TEST_F(ReportMailerTest, WithoutLogsThereIsNothingToAttach) {
  WriteRotated("aggr_maillog-20240229.xz", "too old\n", kYesterdayStart - 1);
  RunResult result = Mail();
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_THAT(Errors(result), ElementsAre("fail to compress attachment", "fail to send report"));
  EXPECT_THAT(world_.StandinCalls(), IsEmpty()) << "nothing summarised, rendered or sent";
  EXPECT_EQ(LeftInWorkParent(), "");
}

TEST_F(ReportMailerTest, AnExistingDecompressedCopyIsLeftOutAndKept) {
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", "live line\n"), 0);
  WriteRotated("aggr_maillog-20240301.xz", "rotated line\n", kYesterdayStart + 10);
  // A plain file already holding the decompressed name makes unxz fail; that file is also
  // reported, as having the wrong extension.
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog-20240301", "someone's copy\n"), 0);
  RunResult result = Mail();
  EXPECT_EQ(result.exit_status, 0);
  // The copy itself is listed too, before its compressed file.
  EXPECT_THAT(Errors(result),
              ElementsAre("wrong file extension, filename " + kLogDirSlash + "aggr_maillog-20240301",
                          "fail to unxz: " + kLogDirSlash + "aggr_maillog-20240301.xz"));
  std::vector<StandinCall> summaries = world_.StandinCalls("pflogsumm.pl");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].args.back(), kLogDirSlash + "aggr_maillog");
  // Only the live log is passed on: seven arguments instead of eight.
  EXPECT_EQ(summaries[0].args.size(), 7u);
  // The file that already existed is not deleted.
  EXPECT_EQ(world_.ReadFile(kLogDir + "/aggr_maillog-20240301"), "someone's copy\n");
}

TEST_F(ReportMailerTest, ALogWithoutModificationTimeStopsTheReportAndCleansUp) {
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", "live line\n"), 0);
  WriteRotated("aggr_maillog-20240301.xz", "rotated line\n", kYesterdayStart + 10);
  // Sorted after the first one, which is already decompressed by then.
  WriteRotated("aggr_maillog-20240302.xz", "later line\n", 0);
  RunResult result = Mail();
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_THAT(Errors(result),
              ElementsAre("get file mtime error", "fail to export log analysis", "fail to send report"));
  EXPECT_THAT(world_.StandinCalls(), IsEmpty()) << "nothing summarised, rendered or sent";
  EXPECT_FALSE(world_.Exists(kLogDir + "/aggr_maillog-20240301")) << "the decompressed copy is deleted";
  EXPECT_FALSE(world_.Exists(kLogDir + "/aggr_maillog-20240302"));
  EXPECT_TRUE(world_.Exists(kLogDir + "/aggr_maillog-20240301.xz"));
  EXPECT_EQ(LeftInWorkParent(), "");
}

TEST_F(ReportMailerTest, TheBuilderGetsSecondRecipientsOnlyWhenThereAreAny) {
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", "live line\n"), 0);
  // With an empty setting, the builder gets four arguments and no fifth one.
  SetConfKey(world_, "report_second_recipients", "");
  RunResult result = Mail();
  EXPECT_EQ(result.exit_status, 0);
  std::vector<StandinCall> builds = world_.StandinCalls("gen_brevant_server_report.py");
  ASSERT_EQ(builds.size(), 1u);
  ASSERT_EQ(builds[0].args.size(), 4u);
  EXPECT_EQ(builds[0].args[3], "a@example.com,b@example.com");
}

TEST_F(ReportMailerTest, FailuresBeforeTheWorkFolderEndTheRunAtOnce) {
  struct Case {
    const char* name;
    bool break_postfix_settings;
    bool remove_work_parent;
    std::vector<std::string> errors;
    std::vector<std::string> work_folder_errors;  // from the work folder's own file
  } cases[] = {
      {"postfix settings", true, false, {"load postfix setting fail"}, {}},
      {"no work parent", false, true,
       {"failed to generate tmp directroy", "failed to gen tmp file names", "fail to send report"},
       {"failed to mkdtemp, No such file or directory"}},
  };
  for (const Case& c : cases) {
    // A fresh World for each case, because each case changes settings or the work parent.
    World world;
    ASSERT_EQ(world.WriteFile(kLogDir + "/aggr_maillog", "live line\n"), 0);
    if (!c.remove_work_parent) {
      ASSERT_EQ(world.MakeDir(kWorkParent), 0);
    }
    // An integer setting of the Postfix object that does not parse.
    if (c.break_postfix_settings) SetConfKey(world, "message_limit", "ten");
    ASSERT_EQ(world.InstallStandin(kSummariser), 0);
    RunResult result = world.Run(kProgram);
    EXPECT_EQ(result.exit_status, 255) << c.name;
    EXPECT_EQ(Errors(result), c.errors) << c.name;
    // The mkdtemp failure is logged under the work folder code's own source name.
    EXPECT_EQ(ErrorTexts(result, "report_paths"), c.work_folder_errors) << c.name;
    EXPECT_THAT(world.StandinCalls(), IsEmpty()) << c.name;
    // Without the work parent, ls would fail, so leftovers are only checked when the folder
    // exists.
    if (!c.remove_work_parent) {
      EXPECT_EQ(world.RunScenario("ls -A " + kWorkParent).out, "") << c.name;
    }
  }
}

// A summariser, renderer or message builder that fails part way has written
// a partial report at best: nothing is mailed and the run fails.
TEST_F(ReportMailerTest, AProgramThatFailsPartWayMailsNothing) {
  struct Case {
    std::string standin;
    std::string error;
  };
  const Case cases[] = {{"pflogsumm.pl", "the summariser failed"},
                        {PhpName(), "the renderer failed"},
                        {"gen_brevant_server_report.py", "the message builder ended with status 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standin);
    SetUp();
    ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", "live line\n"), 0);
    ASSERT_EQ(world_.SetStandinControl(c.standin, "sh", "echo partial; exit 1\n"), 0);
    RunResult r = Mail();
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_THAT(Errors(r), ::testing::Contains(c.error));
    EXPECT_TRUE(world_.StandinCalls("sendmail").empty());
    EXPECT_EQ(LeftInWorkParent(), "");
  }
}

TEST_F(ReportMailerTest, AMessageThatIsNotHandedOverFailsTheRun) {
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", "live line\n"), 0);
  ASSERT_EQ(world_.SetStandinControl("sendmail", "exit", "75"), 0);
  RunResult refused = Mail();
  EXPECT_EQ(refused.exit_status, 255);
  EXPECT_THAT(Errors(refused), ElementsAre("sendmail ended with status 75", "fail to generate eml file",
                                           "fail to send report"));
  EXPECT_EQ(LeftInWorkParent(), "");

  // A builder that cannot be started gives no message at all.
  ASSERT_EQ(unlink(world_.Path(kBuilder).c_str()), 0);
  RunResult no_builder = Mail();
  EXPECT_EQ(no_builder.exit_status, 255);
  EXPECT_THAT(Errors(no_builder), ElementsAre("fail to generate eml file", "fail to send report"));
  EXPECT_EQ(LeftInWorkParent(), "");
}

}  // namespace
