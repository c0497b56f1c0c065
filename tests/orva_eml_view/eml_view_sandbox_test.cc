// orva_eml_view run for real in a sandbox world over a small set of
// real-world-shaped messages (tests/orva_eml_view/messages): the JSON it
// prints, the attachments it writes, and the names it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jsoncpp/json/json.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/sandbox/world.h"

namespace {

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The viewer binary under test, run inside the sandbox world.
const std::string kViewer = std::string(kBinDir) + "/orva_eml_view";
// The exact text every rejected command line must print on stderr.
const char kUsage[] =
    "show eml content / extract attachment to /tmp or /volume1\n"
    "Usage: orva_eml_view -f [eml_file_path] --extract [extract attachments] -hdd [extract to /volume1]\n";
// The record printed when a file cannot be read as a message: every key is present with an empty
// value, the keys are in alphabetical order, and the line ends with a newline.
const char kEmptyJson[] =
    R"({"attachments":[],"cc":[],"date":"","from":[],"html":"","message_id":"","subject":"","text":"","to":[]})"
    "\n";
// First stderr line on any read failure; the next line gives the path and the reason.
const char kReadError[] = "brevantserver::audit::mail::EmlReadError";

// The message folder inside the world.
const std::string kMail = "/var/mail";

class EmlView : public ::testing::Test {
 protected:
  // Installs the six sample messages into /var/mail with mode 0644 before each test;
  // hostile_names.eml is used only by its own test.
  void SetUp() override {
    for (const char* name : {"nested.eml", "inline_image.eml", "charsets.eml", "no_body.eml", "hostile_names.eml",
                             "forwarded.eml"}) {
      ASSERT_EQ(world_.InstallFile(std::string(EML_MESSAGES_DIR) + "/" + name, kMail + "/" + name, 0644), 0);
    }
  }

  RunResult View(const std::vector<std::string>& args) { return world_.Run(kViewer, args); }

  // The names in a folder of the world, sorted.
  std::vector<std::string> Listing(const std::string& folder) {
    // ls -A lists hidden names but not . and .., and sorts them; stdout is split on '\n', and any
    // final piece without a newline is dropped.
    RunResult result = world_.RunScenario("ls -A " + folder);
    std::vector<std::string> names;
    std::string::size_type start = 0, end;
    while ((end = result.out.find('\n', start)) != std::string::npos) {
      names.push_back(result.out.substr(start, end - start));
      start = end + 1;
    }
    return names;
  }

  World world_;
};

// A parse failure is a non-fatal expectation that prints the text, and the returned null value
// then makes the field comparisons fail rather than stop the test.
Json::Value Parse(const std::string& text) {
  Json::Value json;
  EXPECT_TRUE(Json::Reader().parse(text, json)) << text;
  return json;
}

std::string Addresses(const Json::Value& list) {
  std::string text;
  for (const Json::Value& entry : list) {
    if (!text.empty()) text += ", ";
    text += entry["name"].asString() + " <" + entry["address"].asString() + ">";
  }
  return text;
}

// Formats each attachment as "name content_type size" joined by "; ", e.g. "logo.png image/png
// 36".
std::string Attachments(const Json::Value& list) {
  std::string text;
  for (const Json::Value& entry : list) {
    if (!text.empty()) text += "; ";
    text += entry["name"].asString() + " " + entry["content_type"].asString() + " " + entry["size"].asString();
  }
  return text;
}

TEST_F(EmlView, ShowsEachMessageAsJson) {
  struct Case {
    const char* file;
    const char* subject;
    const char* from;
    const char* to;
    const char* cc;
    const char* date;
    const char* message_id;
    const char* text;
    const char* html;
    const char* attachments;
  } cases[] = {
      {"nested.eml", "Quarterly figures", "Alice Example <alice@example.com>",
       "Bob <bob@example.org>,  <carol@example.org>", "Dave, Ops <dave@example.org>", "2024-03-01T10:15:00+01:00",
       "20240301091500.4F2A1@mx.example.com", "Hello Bob,\n\nThe figures are attached. Café at 3?",
       "<p>Hello Bob,</p><p>The figures are attached. Café at 3?</p>",
       "résumé.pdf application/pdf 43; figures.csv text/csv 23"},
      {"inline_image.eml", "Weekly offers: € 5 off", "Newsletter <news@shop.example>", " <alice@example.com>", "",
       "2024-11-12T08:00:00+00:00", "offer-77@shop.example", "",
       "<html><body><img src=\"cid:logo@shop\"> Grüße</body></html>", "logo.png image/png 36"},
      {"charsets.eml", "テスト and Привет", "André Prévost <andre@example.fr>", "Васяе <vasya@example.ru>", "",
       "2024-12-02T23:59:59-08:00", "charsets-1@example.fr", "Voilà le résumé.\r\n", "", ""},
      {"no_body.eml", "(no body)", " <alice@example.com>", " <bob@example.org>", "", "2024-01-03T12:00:00+00:00",
       "empty-1@example.com", "", "", ""},
      {"forwarded.eml", "Fwd: Quarterly figures", " <bob@example.org>", " <alice@example.com>", "",
       "2024-03-02T09:00:00+01:00", "fwd-1@example.org", "Forwarding this.", "", "original.eml message/rfc822 139"},
  };
  // Each case runs the viewer without --extract, so only the JSON on stdout is checked, and stderr
  // must stay empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult result = View({"-f", kMail + "/" + c.file});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.out.back(), '\n');
    // The only newline is the final one, so the whole record is a single line.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);  // one line
    Json::Value json = Parse(result.out);
    EXPECT_EQ(json["subject"].asString(), c.subject);
    EXPECT_EQ(Addresses(json["from"]), c.from);
    EXPECT_EQ(Addresses(json["to"]), c.to);
    EXPECT_EQ(Addresses(json["cc"]), c.cc);
    EXPECT_EQ(json["date"].asString(), c.date);
    EXPECT_EQ(json["message_id"].asString(), c.message_id);
    // The text part is compared exactly, including the \r\n kept at the end of the charsets
    // message.
    EXPECT_EQ(json["text"].asString(), c.text);
    EXPECT_EQ(json["html"].asString(), c.html);
    EXPECT_EQ(Attachments(json["attachments"]), c.attachments);
  }
}

TEST_F(EmlView, AFileThatIsNoMessageGivesTheEmptyRecord) {
  world_.WriteFile("/var/mail/passwd", "root:x:0:0:root:/root:/bin/bash\n");
  // The length is passed explicitly because the bytes contain NULs, which the const char*
  // constructor alone would stop at.
  world_.WriteFile("/var/mail/binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  world_.MakeDir("/var/mail/folder");
  struct Case {
    const char* path;
    const char* reason;
  } cases[] = {{"/var/mail/passwd", "/var/mail/passwd: not a message"},
               {"/var/mail/binary", "/var/mail/binary: not a message"},
               {"/var/mail/folder", "/var/mail/folder: not a regular file"},
               {"/var/mail/missing.eml", "/var/mail/missing.eml: No such file or directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult result = View({"-f", c.path, "--extract"});
    // A file that cannot be read still exits 0; the failure shows only as the empty record on
    // stdout and two lines on stderr.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, kEmptyJson);
    EXPECT_EQ(result.err, std::string(kReadError) + "\n" + c.reason + "\n");
  }
}

TEST_F(EmlView, FifoNeverHangsTheViewer) {
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here; the test
  // requires the viewer to end without the scenario timing out and to print the empty record.
  RunResult result = world_.RunScenario("mkfifo /var/mail/pipe && " + kViewer + " -f /var/mail/pipe");
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kEmptyJson);
}

TEST_F(EmlView, BadCommandLinesPrintTheUsage) {
  // Covers no arguments, a missing or empty path, an unknown option, and the misspellings -hdd and
  // --extract=yes, each of which must be refused.
  const std::vector<std::vector<std::string>> command_lines = {
      {}, {"--extract"}, {"-f"}, {"-f", ""}, {"-f", "/var/mail/nested.eml", "-x"},
      {"-f", "/var/mail/nested.eml", "-hdd"}, {"-f", "/var/mail/nested.eml", "--extract=yes"}};
  for (const auto& args : command_lines) {
    // Labels each case by its last argument, or "(none)" for the empty command line.
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    RunResult result = View(args);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kUsage);
  }
  // No refused command line may have extracted anything into /tmp.
  EXPECT_THAT(Listing("/tmp"), IsEmpty());
}

TEST_F(EmlView, ExtractsIntoTmpOrVolume1) {
  struct Case {
    std::vector<std::string> options;
    std::string folder, other;
  } cases[] = {{{"--extract"}, "/tmp", "/volume1"}, {{"--hdd", "--extract"}, "/volume1", "/tmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // A fresh world for each case, so the files extracted by the first case cannot be found by the
    // second.
    World world;
    world.InstallFile(std::string(EML_MESSAGES_DIR) + "/nested.eml", "/var/mail/nested.eml", 0644);
    std::vector<std::string> args = {"-f", "/var/mail/nested.eml"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult result = world.Run(kViewer, args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "extract résumé.pdf\nextract figures.csv\n");
    EXPECT_EQ(world.ReadFile(c.folder + "/figures.csv"), "quarter,revenue\r\nQ1,100");
    EXPECT_EQ(world.ReadFile(c.folder + "/résumé.pdf"), "%PDF-1.4\n% fake resume for the tests\n%%EOF\n");
    // Mail content is private: readable by its owner only.
    struct stat st;
    ASSERT_EQ(stat(world.Path(c.folder + "/figures.csv").c_str(), &st), 0);
    // Only the permission bits are compared: owner read and write only.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Each run writes only into its chosen folder.
    EXPECT_FALSE(world.Exists(c.other + "/figures.csv"));
  }
}

TEST_F(EmlView, HostileNamesNeverWriteOutsideTheFolder) {
  RunResult result = View({"-f", kMail + "/hostile_names.eml", "--extract"});
  EXPECT_EQ(result.exit_status, 0);
  // Names with a path part or consisting only of dots are skipped, control bytes are shown
  // escaped, and the second report.txt fails with File exists instead of replacing the first.
  EXPECT_EQ(result.err,
            "skip ../../etc/cron.d/evil\n"
            "skip sub/dir.txt\n"
            "skip ...\n"
            "skip .\n"
            "skip evil\\x0aname\\x1b[31m.txt\n"
            "extract report.txt\n"
            "extract report.txt\n"
            "Failed to write content to the file: [/tmp/report.txt: File exists]\n");
  // Only the plain name was written, once: the second attachment of that
  // name did not replace the first.
  EXPECT_THAT(Listing("/tmp"), ElementsAre("report.txt"));
  EXPECT_EQ(world_.ReadFile("/tmp/report.txt"), "the report\n");
  // The ../../etc/cron.d name created nothing above /tmp.
  EXPECT_THAT(Listing("/var"), ::testing::Not(::testing::Contains("etc")));
}

TEST_F(EmlView, NeverFollowsALinkOrReplacesAFilePlantedAtAName) {
  // Another user of the shared folder plants a link at one attachment's name
  // and a file of their own at the other's.
  world_.WriteFile("/var/victim", "precious\n", 0600);
  // A second account, uid 1030, so the planted entries belong to someone other than the viewer.
  ASSERT_EQ(world_.AddUser("mallory", 1030, 1030), 0);
  RunResult setup = world_.RunScenario(
      "ln -s /var/victim /volume1/figures.csv && echo theirs > '/volume1/résumé.pdf' && "
      "chown 1030:1030 '/volume1/résumé.pdf' /volume1/figures.csv");
  ASSERT_EQ(setup.exit_status, 0) << setup.err;
  RunResult result = View({"-f", kMail + "/nested.eml", "--extract", "--hdd"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err,
            "extract résumé.pdf\n"
            "Failed to write content to the file: [/volume1/résumé.pdf: File exists]\n"
            "extract figures.csv\n"
            "Failed to write content to the file: [/volume1/figures.csv: File exists]\n");
  // Writing through the link would have changed the victim file.
  EXPECT_EQ(world_.ReadFile("/var/victim"), "precious\n");
  // The planted file keeps its owner's content.
  EXPECT_EQ(world_.ReadFile("/volume1/résumé.pdf"), "theirs\n");
  struct stat st;
  // lstat inspects the entry itself, so the check confirms a link is still there instead of
  // following it to the victim.
  ASSERT_EQ(lstat(world_.Path("/volume1/figures.csv").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
