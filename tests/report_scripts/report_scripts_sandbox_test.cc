// The daily report's three scripts run for real in a sandbox world: the
// summariser over Debian's pflogsumm on a Postfix log of yesterday, the PHP
// renderer, the message builder (its message read back with Python's e-mail
// parser), and orva_report_mailer running all three with a recording
// sendmail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/sandbox/error_texts.h"
#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Path of the summariser wrapper once it is installed in the world.
const std::string kSummariser = std::string(kBinDir) + "/pflogsumm.pl";
const std::string kRenderer = std::string(kBinDir) + "/brevant_server_log.php";
const std::string kBuilder = std::string(kBinDir) + "/gen_brevant_server_report.py";
const std::string kMailer = std::string(kBinDir) + "/orva_report_mailer";
// A helper that prints a message's structure and checks its attachments. It is run with python3
// inside the world.
const std::string kOutline = "/tmp/message_outline.py";
const std::string kLogDir = "/var/packages/Brevant-Server/target/var/aggr_log";
// The same options go to the wrapper and to Debian's pflogsumm, so their text outputs can be
// compared byte for byte.
const char kSummariserOptions[] = "-d yesterday --zero-fill --verbose-msg-detail";

// The clock of a run, and the days around it as a log's time stamps show them.
struct Day {
  // Three-letter month abbreviation as it appears in log time stamps.
  const char* month;
  int day;
};
struct Clock {
  // A libfaketime time spec. The leading "@" starts the clock at that instant, and it then runs on
  // from there.
  const char* now;  // faketime spec
  const char* iso_yesterday;
  // The day before yesterday and today carry lines the summary of yesterday must leave out.
  Day before, yesterday, today;
};
// The first clock's yesterday is a single-digit day, so the two stamp forms differ, and its day
// before falls in the previous month. In the second clock's days, both forms print the same.
const Clock kClocks[] = {
    // Yesterday is the first of the month: "Mar 01" in Postfix's own log
    // file, "Mar  1" in syslog's form.
    {"@2024-03-02 12:00:00", "2024-03-01", {"Feb", 29}, {"Mar", 1}, {"Mar", 2}},
    {"@2024-03-13 12:00:00", "2024-03-12", {"Mar", 11}, {"Mar", 12}, {"Mar", 13}},
};

// A time stamp as Postfix writes its own log file ("%b %d") or as syslog
// does ("%b %e").
std::string Stamp(const Day& day, bool postfix_form, const char* time) {
  // 32 bytes hold the longest stamp: a three-letter month, a two-character day and an
  // eight-character time, with spaces.
  char text[32];
  // "%02d" pads a single-digit day with a zero and "%2d" with a space. These are the two forms a
  // first-of-month yesterday takes.
  snprintf(text, sizeof text, postfix_form ? "%s %02d %s" : "%s %2d %s", day.month, day.day, time);
  return text;
}

// A day of mail in two logs: the rotated one (syslog's time stamps) ends the
// day before with one message; the live one (Postfix's) starts today with one.
// Yesterday: a message received by SMTP and delivered over LMTP at 09:15; a
// relay attempt rejected at 14:20; a local message at 16:00 to two
// recipients, one delivered, one deferred; at 16:30 a message that bounced.
struct SampleLogs {
  std::string rotated, live;
};
SampleLogs Sample(const Clock& clock, bool syslog_form_only = false) {
  // Every line gets a stamp and the host name. syslog_form_only forces syslog's form even on live
  // lines, which builds the input for Debian's pflogsumm.
  auto at = [&](const Day& day, bool postfix_form, const char* time) {
    return Stamp(day, postfix_form && !syslog_form_only, time) + " mx ";
  };
  const Day& y = clock.yesterday;
  SampleLogs logs;
  // The rotated log opens with a message of the day before, to be ignored, followed by yesterday's
  // delivered SMTP message and the rejected relay attempt.
  logs.rotated =
      at(clock.before, false, "23:59:58") + "postfix/qmgr[900]: 1A0000000B: from=<old@example.net>, size=999, nrcpt=1 (queue active)\n" +
      at(clock.before, false, "23:59:59") + "postfix/lmtp[1003]: 1A0000000B: to=<bob@example.com>, relay=mx.example.com[/run/brevant_server_node/dovecot/lmtp], delay=0.1, delays=0/0/0/0.1, dsn=2.0.0, status=sent (250 2.0.0 Saved)\n" +
      at(y, false, "09:15:01") + "postfix/smtpd[1001]: connect from client.example.net[192.0.2.10]\n" +
      at(y, false, "09:15:02") + "postfix/smtpd[1001]: 4AB12C0001: client=client.example.net[192.0.2.10]\n" +
      at(y, false, "09:15:02") + "postfix/cleanup[1002]: 4AB12C0001: message-id=<m1@example.net>\n" +
      at(y, false, "09:15:02") + "postfix/qmgr[900]: 4AB12C0001: from=<alice@example.net>, size=1500, nrcpt=1 (queue active)\n" +
      at(y, false, "09:15:03") + "postfix/lmtp[1003]: 4AB12C0001: to=<bob@example.com>, relay=mx.example.com[/run/brevant_server_node/dovecot/lmtp], delay=0.5, delays=0.1/0/0.2/0.2, dsn=2.0.0, status=sent (250 2.0.0 <bob@example.com> Saved)\n" +
      at(y, false, "09:15:03") + "postfix/qmgr[900]: 4AB12C0001: removed\n" +
      at(y, false, "14:20:01") + "postfix/smtpd[1010]: NOQUEUE: reject: RCPT from unknown[198.51.100.7]: 554 5.7.1 <spam@example.org>: Relay access denied; from=<spammer@bad.example> to=<spam@example.org> proto=ESMTP helo=<bad.example>\n";
  // The live log holds yesterday afternoon's local message and bounce. Its last line is stamped
  // today, so the summary must drop it.
  logs.live =
      at(y, true, "16:00:00") + "postfix/pickup[1020]: 5CD34D0002: uid=1025 from=<carol>\n" +
      at(y, true, "16:00:00") + "postfix/cleanup[1002]: 5CD34D0002: message-id=<m2@example.com>\n" +
      at(y, true, "16:00:00") + "postfix/qmgr[900]: 5CD34D0002: from=<carol@example.com>, size=2500, nrcpt=2 (queue active)\n" +
      at(y, true, "16:00:01") + "postfix/smtp[1021]: 5CD34D0002: to=<dave@remote.example>, relay=mx.remote.example[203.0.113.5]:25, delay=1, delays=0.1/0/0.4/0.5, dsn=2.0.0, status=sent (250 2.0.0 Ok: queued as ABC)\n" +
      at(y, true, "16:00:02") + "postfix/smtp[1021]: 5CD34D0002: to=<erin@slow.example>, relay=none, delay=2, delays=0.1/0/2/0, dsn=4.4.1, status=deferred (connect to slow.example[203.0.113.9]:25: Connection timed out)\n" +
      at(y, true, "16:30:00") + "postfix/smtpd[1030]: 6EF56E0003: client=client.example.net[192.0.2.10]\n" +
      at(y, true, "16:30:00") + "postfix/cleanup[1002]: 6EF56E0003: message-id=<m3@example.net>\n" +
      at(y, true, "16:30:00") + "postfix/qmgr[900]: 6EF56E0003: from=<alice@example.net>, size=800, nrcpt=1 (queue active)\n" +
      at(y, true, "16:30:01") + "postfix/lmtp[1003]: 6EF56E0003: to=<nobody@example.com>, relay=mx.example.com[/run/brevant_server_node/dovecot/lmtp], delay=0.2, delays=0.1/0/0/0.1, dsn=5.1.1, status=bounced (host mx.example.com said: 550 5.1.1 <nobody@example.com> User doesn't exist)\n" +
      at(y, true, "16:30:01") + "postfix/qmgr[900]: 6EF56E0003: removed\n" +
      at(clock.today, true, "00:00:01") + "postfix/qmgr[900]: 7A0000000C: from=<today@example.net>, size=999, nrcpt=1 (queue active)\n";
  // Traced figures: bytes received are 1500 + 2500 + 800 = 4800. Bytes delivered are 1500 + 2500 =
  // 4000, since the deferred and bounced recipients add nothing.
  return logs;
}

// What pflogsumm makes of yesterday in the sample (the days around it left out).
const std::map<std::string, int> kSampleTotals = {
    {"received", 3},        {"delivered", 2},       {"forwarded", 0},         {"deferred", 1},
    {"deferrals", 1},       {"bounced", 1},         {"rejected", 1},          {"rejected_percent", 33},
    {"reject_warnings", 0}, {"held", 0},            {"discarded", 0},         {"discarded_percent", 0},
    {"bytes_received", 4800}, {"bytes_delivered", 4000}, {"senders", 2},      {"sending_domains", 2},
    {"recipients", 2},      {"recipient_domains", 2}};
// Hour -> received, delivered, deferred, bounced, rejected; other hours 0.
const std::map<int, std::vector<int>> kSampleHours = {{9, {1, 1, 0, 0, 0}}, {14, {0, 0, 0, 0, 1}}, {16, {2, 1, 1, 1, 0}}};
// Same order as the vectors of kSampleHours and as the number columns of pflogsumm's hourly rows.
const char* const kHourColumns[] = {"received", "delivered", "deferred", "bounced", "rejected"};

// A parse error records a test failure with the reader's message and the text. The returned value
// is then null, so later lookups fail the checks instead of crashing.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << "\n" << text;
  return value;
}

class ReportScriptsTest : public ::testing::Test {
 protected:
  // Copies the three report scripts and the outline helper from the build tree into the world.
  void SetUp() override {
    ASSERT_EQ(world_.InstallFile(REPORT_SCRIPTS_DIR "/pflogsumm.pl", kSummariser), 0);
    ASSERT_EQ(world_.InstallFile(REPORT_SCRIPTS_DIR "/brevant_server_log.php", kRenderer), 0);
    ASSERT_EQ(world_.InstallFile(REPORT_SCRIPTS_DIR "/gen_brevant_server_report.py", kBuilder), 0);
    ASSERT_EQ(world_.InstallFile(MESSAGE_OUTLINE_PATH, kOutline), 0);
  }

  // Every scenario runs under faketime. Without a clock argument it runs at the first clock's
  // noon.
  RunResult Scenario(const std::string& script, const char* now = kClocks[0].now) {
    RunOptions options;
    options.faketime = now;
    return world_.RunScenario(script, options);
  }

  // The rotated log compressed, the live one plain, in the log folder.
  void WriteLogs(const SampleLogs& logs) {
    // The rotated log is written and then compressed on the host through the world's path, so the
    // summariser must read an .xz file. -f lets a second write in the same world replace the
    // previous .xz.
    ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog-yesterday", logs.rotated), 0);
    ASSERT_EQ(system(("xz -z -f '" + world_.Path(kLogDir + "/aggr_maillog-yesterday") + "'").c_str()), 0);
    ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", logs.live), 0);
  }

  // A summary rendered by the PHP script: its HTML page.
  std::string Render(const std::string& json) {
    // The summary goes to a file because the renderer takes a path, not standard input.
    EXPECT_EQ(world_.WriteFile("/tmp/summary.json", json), 0);
    RunResult result = world_.Run("/bin/php", {kRenderer, "/tmp/summary.json"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  World world_;
};

// The JSON holds pflogsumm's own figures: the totals and the hourly rows its
// text shows, and the text is Debian's pflogsumm's own, byte for byte, on
// the same lines, though the live log has Postfix's zero-padded days and the
// rotated one is compressed.
TEST_F(ReportScriptsTest, TheSummaryHoldsPflogsummsFiguresOfYesterday) {
  // Both clocks run in the same world. WriteLogs overwrites the logs of the previous clock.
  for (const Clock& clock : kClocks) {
    SCOPED_TRACE(clock.now);
    ASSERT_NO_FATAL_FAILURE(WriteLogs(Sample(clock)));
    // Debian's pflogsumm gets both logs as one plain file in syslog's form. It is the reference
    // for the wrapper's text.
    SampleLogs syslog_form = Sample(clock, true);
    ASSERT_EQ(world_.WriteFile("/tmp/syslog_form.log", syslog_form.rotated + syslog_form.live), 0);

    RunResult run = Scenario(kSummariser + " " + kSummariserOptions + " --json-output /tmp/summary.json " + kLogDir +
                                 "/aggr_maillog-yesterday.xz " + kLogDir + "/aggr_maillog",
                             clock.now);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    RunResult debian = Scenario(std::string("/usr/sbin/pflogsumm ") + kSummariserOptions + " /tmp/syslog_form.log", clock.now);
    ASSERT_EQ(debian.exit_status, 0) << debian.err;
    // The wrapper must print exactly what Debian's pflogsumm prints, even though its own input has
    // zero-padded days and a compressed log.
    EXPECT_EQ(run.out, debian.out);
    const std::string& text = run.out;
    // The header names yesterday in syslog's form. An empty time leaves a trailing space after the
    // day, which substr(0, 6) cuts off.
    EXPECT_THAT(text, StartsWith(std::string("Postfix log summaries for ") + Stamp(clock.yesterday, false, "").substr(0, 6) + "\n"));

    Json::Value summary = ParseJson(world_.ReadFile("/tmp/summary.json"));
    EXPECT_EQ(summary["format"].asInt(), 1);
    EXPECT_EQ(summary["date"].asString(), clock.iso_yesterday);
    EXPECT_FALSE(summary["hourly_average"].asBool());
    for (const auto& [name, value] : kSampleTotals) {
      EXPECT_EQ(summary["totals"][name].asInt(), value) << name;
    }
    // Equal sizes mean the JSON holds no total beyond the expected ones.
    EXPECT_EQ(summary["totals"].size(), kSampleTotals.size());
    // Each total as pflogsumm's text shows it, e.g. "      3   received".
    const std::pair<const char*, const char*> labels[] = {
        {"received", "received"}, {"delivered", "delivered"}, {"deferred", "deferred"}, {"bounced", "bounced"},
        {"rejected", "rejected"}, {"bytes received", "bytes_received"}, {"bytes delivered", "bytes_delivered"},
        {"senders", "senders"}, {"sending hosts/domains", "sending_domains"}, {"recipients", "recipients"}};
    // Each label is anchored to a line that starts with spaces and a number followed by three
    // spaces. So "received" cannot match the "bytes received" line, and the label must end at a
    // space or line end.
    for (const auto& [label, name] : labels) {
      std::smatch match;
      ASSERT_TRUE(std::regex_search(text, match, std::regex(std::string("\n +(\\d+)   ") + label + "[ \n]"))) << label;
      EXPECT_EQ(std::stoi(match[1]), summary["totals"][name].asInt()) << label;
    }
    // Every hour's row of the text, against the JSON and the sample.
    ASSERT_EQ(summary["hourly"].size(), 24u);
    // An hourly row: two-digit hour, "00-", next hour, five numbers. The lookahead keeps the
    // closing newline for the next match, so adjacent rows all match.
    std::regex row("\n    (\\d\\d)00-\\d\\d00 +(\\d+) +(\\d+) +(\\d+) +(\\d+) +(\\d+) ?(?=\n)");
    int rows = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it, ++rows) {
      int hour = std::stoi((*it)[1]);
      const Json::Value& json_row = summary["hourly"][hour];
      EXPECT_EQ(json_row["hour"].asInt(), hour);
      // Hours missing from kSampleHours must be all zero in both the text and the JSON.
      auto expected = kSampleHours.count(hour) ? kSampleHours.at(hour) : std::vector<int>(5, 0);
      for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(json_row[kHourColumns[column]].asInt(), std::stoi((*it)[column + 2])) << hour << kHourColumns[column];
        EXPECT_EQ(json_row[kHourColumns[column]].asInt(), expected[column]) << hour << kHourColumns[column];
      }
    }
    EXPECT_EQ(rows, 24);
    // Both sides go through the same writer, so whitespace in the literal does not matter. Alice's
    // address sent two of yesterday's messages and carol's one. The top recipient by size got the
    // 2500-byte message, ahead of the 1500-byte one.
    EXPECT_EQ(Json::writeString(Json::StreamWriterBuilder(), summary["top_senders"]),
              Json::writeString(Json::StreamWriterBuilder(),
                                ParseJson(R"([{"address": "alice@example.net", "messages": 2},
                                              {"address": "carol@example.com", "messages": 1}])")));
    EXPECT_EQ(Json::writeString(Json::StreamWriterBuilder(), summary["top_recipients_by_size"]),
              Json::writeString(Json::StreamWriterBuilder(),
                                ParseJson(R"([{"address": "dave@remote.example", "bytes": 2500},
                                              {"address": "bob@example.com", "bytes": 1500}])")));
  }
}

// A log that cannot be read, an option the wrapper does not pass on, a JSON
// file that cannot be written: nothing on standard output, no JSON file.
TEST_F(ReportScriptsTest, TheSummariserWritesBothOrNothing) {
  // Every case runs against the same valid logs. A failure then comes only from the argument that
  // case changes.
  ASSERT_NO_FATAL_FAILURE(WriteLogs(Sample(kClocks[0])));
  ASSERT_EQ(world_.WriteFile("/tmp/broken.xz", "not xz at all\n"), 0);
  const std::string live = kLogDir + "/aggr_maillog";
  struct Case {
    std::string arguments;
    int status;
    std::string error;
  } cases[] = {
      {"--json-output /tmp/out.json /tmp/missing.log " + live, 1,
       "pflogsumm.pl: cannot read /tmp/missing.log: No such file or directory\npflogsumm.pl: the logs could not be read\n"},
      {"--json-output /tmp/out.json /tmp/broken.xz", 1, "pflogsumm.pl: cannot read /tmp/broken.xz (xz status 1)\n"},
      {"--json-output /tmp/no/such/folder/out.json " + live, 1, "pflogsumm.pl: cannot write /tmp/no/such/folder/out.json"},
      {"-h 5 --json-output /tmp/out.json " + live, 2, "pflogsumm.pl: usage: "},
      {"-d tomorrow --json-output /tmp/out.json " + live, 2, "pflogsumm.pl: usage: "},
      {live + " --json-output", 2, "pflogsumm.pl: usage: "},
  };
  // Each case adds "-d yesterday" in front. The error text only has to be contained in standard
  // error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunResult run = Scenario(kSummariser + " -d yesterday " + c.arguments);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(c.error));
    // Neither the JSON file nor a temporary file whose name contains out.json may be left in /tmp.
    EXPECT_FALSE(world_.Exists("/tmp/out.json"));
    EXPECT_EQ(Scenario("ls -A /tmp | grep out.json || true").out, "") << "no temporary file left";
  }
}

// The chart: 24 hours of two bars, each as high as its figure on one scale,
// left to right by hour; every text of the summary escaped; nothing fetched.
TEST_F(ReportScriptsTest, TheRendererDrawsTheHoursToScaleAndEscapesEverything) {
  // The date and the sender hold HTML specials, and the renderer must escape them. 1234 must show
  // as "1,234", and rejected 3 with percent 2 as "3 (2%)".
  Json::Value summary = ParseJson(R"({"format": 1, "date": "2024-03-01<i>", "period": "Mar  1",
      "hourly_average": false, "totals": {"received": 1234, "rejected": 3, "rejected_percent": 2},
      "top_senders": [{"address": "<b>&\"'x@example.com", "messages": 7}], "hourly": []})");
  std::map<int, std::pair<int, int>> figures;  // hour -> received, delivered
  for (int hour = 0; hour < 24; ++hour) {
    // Received is 7h mod 23, between 0 and 22, and peaks at 22 at hour 13. Delivered is 0 every
    // fifth hour and half of received plus one otherwise. Hour 3 gives 21 received and 11
    // delivered; hour 0 gives two empty bars.
    int received = (hour * 7) % 23, delivered = hour % 5 == 0 ? 0 : received / 2 + 1;
    figures[hour] = {received, delivered};
    Json::Value row;
    row["hour"] = hour;
    row["received"] = received;
    row["delivered"] = delivered;
    summary["hourly"].append(row);
  }
  std::string page = Render(Json::writeString(Json::StreamWriterBuilder(), summary));

  EXPECT_THAT(page, StartsWith("<!DOCTYPE html>"));
  EXPECT_THAT(page, HasSubstr("<title>Mail traffic report for 2024-03-01&lt;i&gt;</title>"));
  EXPECT_THAT(page, HasSubstr(">1,234</td>"));
  EXPECT_THAT(page, HasSubstr(">3 (2%)</td>"));
  EXPECT_THAT(page, HasSubstr("&lt;b&gt;&amp;&quot;&apos;x@example.com"));
  EXPECT_THAT(page, Not(HasSubstr("<b>")));
  EXPECT_THAT(page, Not(HasSubstr("<i>")));
  // The SVG namespace URI is the one "http" allowed. It is removed before the page is searched for
  // anything that would fetch or run content.
  std::string without_namespace = std::regex_replace(page, std::regex("xmlns=\"http://www.w3.org/2000/svg\""), "");
  EXPECT_THAT(without_namespace, Not(::testing::ContainsRegex("http|src=|href=|<script|<link|url\\(")));

  // The chart by plain search: a lazy regex over the whole picture recurses
  // once a character in libstdc++ and overflows the stack.
  const size_t svg_start = page.find("<svg ");
  // The closing tag is searched from the opening one, so the text cut out below is exactly the
  // chart.
  const size_t svg_end = page.find("</svg>", svg_start);
  ASSERT_NE(svg_start, std::string::npos);
  ASSERT_NE(svg_end, std::string::npos);
  // A second "<svg" after the first would mean more than one chart.
  EXPECT_EQ(page.find("<svg", svg_start + 1), std::string::npos) << "one chart";
  std::string chart = page.substr(svg_start, svg_end + std::strlen("</svg>") - svg_start);
  std::regex bar("<rect class=\"bar (received|delivered)\" data-hour=\"(\\d+)\" data-value=\"(\\d+)\" "
                 "x=\"([\\d.]+)\" y=\"([\\d.]+)\" width=\"\\d+\" height=\"([\\d.]+)\"");
  // bottom comes from the first bar and scale from the first non-zero one. Every later bar is
  // measured against these two values.
  double scale = 0, last_x = -1, bottom = -1;
  int bars = 0;
  for (std::sregex_iterator it(chart.begin(), chart.end(), bar), end; it != end; ++it, ++bars) {
    const std::smatch& b = *it;
    int hour = std::stoi(b[2]), value = std::stoi(b[3]);
    double x = std::stod(b[4]), y = std::stod(b[5]), height = std::stod(b[6]);
    int expected = b[1] == "received" ? figures[hour].first : figures[hour].second;
    EXPECT_EQ(value, expected) << hour << b[1];
    // Integer division pairs bars 0 and 1 with hour 0, bars 2 and 3 with hour 1, and so on. So
    // each hour has exactly two consecutive bars.
    EXPECT_EQ(hour, bars / 2) << "in order of the hours";
    // x must grow strictly, even between the two bars of one hour, so no bar is drawn over
    // another.
    EXPECT_GT(x, last_x) << "left to right";
    last_x = x;
    if (bottom < 0) bottom = y + height;
    EXPECT_NEAR(y + height, bottom, 0.01) << "every bar stands on the axis";
    // Zero-value bars are exempt from the scale check, because height/value would divide by zero.
    // They must simply have no height.
    if (value == 0) {
      EXPECT_EQ(height, 0) << hour;
    } else {
      // Hour 1's received bar, 7, is the first non-zero one and sets the scale the other 47 bars
      // must keep within 0.01.
      if (scale == 0) scale = height / value;
      EXPECT_NEAR(height / value, scale, 0.01) << hour << b[1] << ": heights follow the figures";
    }
  }
  // 24 hours times two series.
  EXPECT_EQ(bars, 48);
  // The axis labels sit at the heights of their values on the bars' scale,
  // at round steps up to just above the tallest bar (22).
  std::regex label("<text class=\"y-label\" x=\"[\\d.]+\" y=\"([\\d.]+)\" text-anchor=\"end\">([\\d,]+)</text>");
  std::vector<int> labels;
  for (std::sregex_iterator it(chart.begin(), chart.end(), label), end; it != end; ++it) {
    int value = std::stoi((*it)[2]);
    labels.push_back(value);
    // A label's distance above the axis must match its value on the bars' scale, within 5 units.
    EXPECT_NEAR(bottom - std::stod((*it)[1]), value * scale, 5) << "the label " << value;
  }
  EXPECT_THAT(labels, ElementsAre(0, 5, 10, 15, 20, 25));
  EXPECT_THAT(chart, HasSubstr(">23</text>")) << "hour labels";
  EXPECT_THAT(chart, HasSubstr(">Received</text>"));
  EXPECT_THAT(chart, HasSubstr(">Delivered</text>"));
}

TEST_F(ReportScriptsTest, TheRendererRefusesWhatIsNoSummary) {
  // Refused input: text that is not JSON, a format other than 1, and an hourly list of two empty
  // rows. Each is reported as not a summary, with status 1 and no page on standard output.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "is not a summary of pflogsumm.pl"},
      {R"({"format": 2, "totals": {}, "hourly": []})", "is not a summary of pflogsumm.pl"},
      {R"({"format": 1, "totals": {}, "hourly": [{}, {}]})", "is not a summary of pflogsumm.pl"},
  };
  for (const auto& [json, error] : cases) {
    ASSERT_EQ(world_.WriteFile("/tmp/summary.json", json), 0);
    RunResult result = world_.Run("/bin/php", {kRenderer, "/tmp/summary.json"});
    EXPECT_EQ(result.exit_status, 1) << json;
    EXPECT_EQ(result.out, "") << json;
    EXPECT_THAT(result.err, HasSubstr(error)) << json;
  }
  // A missing file has its own exact message, and a missing argument exits 2 instead of 1.
  RunResult missing = world_.Run("/bin/php", {kRenderer, "/tmp/missing.json"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "brevant_server_log.php: cannot read /tmp/missing.json\n");
  EXPECT_EQ(world_.Run("/bin/php", {kRenderer}).exit_status, 2);
}

class ReportMessageTest : public ReportScriptsTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, because the scenario below needs the installed scripts.
    ReportScriptsTest::SetUp();
    // The real summariser and renderer make the page the builder gets.
    ASSERT_NO_FATAL_FAILURE(WriteLogs(Sample(kClocks[0])));
    // The steps are chained with &&, so one failing step fails SetUp. The text summary is saved
    // under the dated name the zip entry must have, and the page is rendered from the JSON.
    ASSERT_EQ(Scenario(kSummariser + " -d yesterday --json-output /tmp/summary.json " + kLogDir + "/aggr_maillog-yesterday.xz " +
                       kLogDir + "/aggr_maillog > /tmp/20240301_Brevant_Server_report.txt && "
                       "/bin/php " + kRenderer + " /tmp/summary.json > /tmp/page.html && "
                       "cd /tmp && zip -q report.zip 20240301_Brevant_Server_report.txt")
                  .exit_status,
              0);
  }

  // The builder takes the domain, the page and the zip, then the recipient lists. Under the first
  // clock the subject names the expected day.
  RunResult Build(const std::vector<std::string>& recipients, const std::string& domain = "example.com") {
    std::vector<std::string> args = {domain, "/tmp/page.html", "/tmp/report.zip"};
    args.insert(args.end(), recipients.begin(), recipients.end());
    RunOptions options;
    options.faketime = kClocks[0].now;
    return world_.Run(kBuilder, args, options);
  }

  // The outline message_outline.py prints of a message.
  std::string Outline(const std::string& message) {
    // The zip path is passed so the helper can check the attachment against the file.
    EXPECT_EQ(world_.WriteFile("/tmp/message.eml", message), 0);
    RunResult outline = world_.RunScenario("python3 " + kOutline + " /tmp/message.eml /tmp/report.zip");
    EXPECT_EQ(outline.exit_status, 0) << outline.err;
    return outline.out;
  }
};

// The part of the outline every built message shares after its From, To and Cc lines. Its totals
// match the sample: 3 received, 2 delivered.
const char kOutlineHead[] =
    "Subject: Mail report of example.com for 2024-03-01\n"
    "Auto-Submitted: auto-generated\n"
    "Message-ID domain: example.com\n"
    "Date parses: True\n"
    "defects: []\n"
    "multipart/mixed\n"
    "  multipart/alternative\n"
    "    text/plain\n"
    "    text/html\n"
    "  image/svg+xml traffic_by_hour.svg\n"
    "  application/zip report.zip\n"
    "html has the chart inline: True\n"
    "svg attachment is the inline chart: True\n"
    "svg bars: 48\n"
    "zip attachment is the zip file: True\n"
    "zip entries: ['20240301_Brevant_Server_report.txt']\n"
    "zip first line: Postfix log summaries for Mar  1\n"
    "--- text/plain\n"
    "Mail traffic report for 2024-03-01\n"
    "==================================\n"
    "\n"
    "Grand totals\n"
    "------------\n"
    "  Received                          3\n"
    "  Delivered                         2\n";

TEST_F(ReportMessageTest, TheMessageHasTextHtmlChartAndZip) {
  // The first argument, itself a comma-separated list, becomes To. The second argument becomes Cc.
  RunResult built = Build({"a@example.com, b@example.com", "c@example.com"});
  ASSERT_EQ(built.exit_status, 0) << built.err;
  EXPECT_EQ(built.err, "");
  std::string outline = Outline(built.out);
  EXPECT_THAT(outline, StartsWith(std::string("From: Brevant-Server <postmaster@example.com>\n"
                                              "To: a@example.com, b@example.com\n"
                                              "Cc: c@example.com\n") +
                                  kOutlineHead));
  // The chart's figures in the text part too.
  EXPECT_THAT(outline, HasSubstr("\n  Hour            Received  Delivered\n"));
  // The 16:00 row repeats the sample's hour: 2 received, 1 delivered.
  EXPECT_THAT(outline, HasSubstr("\n  16:00-17:00            2          1\n"));
  EXPECT_THAT(outline, HasSubstr("\n  alice@example.net                 2\n"));
}

// Nothing from the command line makes a header of its own: a domain or a
// recipient list with a line break is refused, an address with specials is
// left out, and without second recipients there is no Cc.
TEST_F(ReportMessageTest, NoInputReachesTheHeadersUnchecked) {
  // A line break in the domain or in any recipient list refuses the whole build. Addresses with
  // specials are left out with a note on standard error. With no valid address left, the build
  // fails.
  struct Case {
    std::string domain;
    std::vector<std::string> recipients;
    int status;
    std::string error;
    std::string to;
  } cases[] = {
      {"example.com\nBcc: x@evil.example", {"a@example.com"}, 1,
       "gen_brevant_server_report.py: the main domain 'example.com\\nBcc: x@evil.example' is not a host name\n", ""},
      {"example.com", {"a@example.com\r\nBcc: x@evil.example"}, 1,
       "gen_brevant_server_report.py: a recipient list holds a line break\n", ""},
      {"example.com", {"a@example.com", "c@example.com\nBcc: x@evil.example"}, 1,
       "gen_brevant_server_report.py: a recipient list holds a line break\n", ""},
      {"example.com", {"<x@evil.example>; a@example.com,\"b c\"@example.com"}, 0,
       "gen_brevant_server_report.py: left out the recipient '<x@evil.example>': not a plain address\n"
       "gen_brevant_server_report.py: left out the recipient '\"b': not a plain address\n"
       "gen_brevant_server_report.py: left out the recipient 'c\"@example.com': not a plain address\n",
       "To: a@example.com\nCc: None\n"},
      {"example.com", {"nobody"}, 1,
       "gen_brevant_server_report.py: left out the recipient 'nobody': not a plain address\n"
       "gen_brevant_server_report.py: no valid recipient\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients[0]);
    RunResult built = Build(c.recipients, c.domain);
    EXPECT_EQ(built.exit_status, c.status);
    EXPECT_EQ(built.err, c.error);
    // A refused build must print no message at all.
    if (c.status != 0) {
      EXPECT_EQ(built.out, "");
      continue;
    }
    EXPECT_THAT(Outline(built.out), HasSubstr("From: Brevant-Server <postmaster@example.com>\n" + c.to + kOutlineHead));
  }
  // Without any recipient argument, the builder exits 2.
  EXPECT_EQ(Build({}).exit_status, 2);
}

// orva_report_mailer with the real scripts: the message sendmail gets is the
// report of yesterday's logs.
TEST_F(ReportScriptsTest, TheMailerSendsTheReportOfYesterday) {
  // The mailer's working folder. The last check requires it to be empty again afterwards.
  ASSERT_EQ(world_.MakeDir("/tmp/brevant_server"), 0);
  SetConfKey(world_, "smtp_main_domain", "example.com");
  SetConfKey(world_, "report_recipients", "a@example.com,b@example.com");
  SetConfKey(world_, "report_second_recipients", "c@example.com");
  SetConfKey(world_, "report_sender_address", "report@example.com");
  // sendmail is replaced by a program that records its arguments and standard input, which are
  // read back after the run.
  ASSERT_EQ(world_.InstallStandin("/usr/sbin/sendmail"), 0);
  ASSERT_EQ(world_.SetStandinControl("sendmail", "stdin", ""), 0);
  SampleLogs logs = Sample(kClocks[0]);
  // The rotated log carries yesterday's date in its name and is compressed in place. It is the
  // file the mailer must choose for yesterday.
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog-20240301", logs.rotated), 0);
  ASSERT_EQ(system(("xz -z '" + world_.Path(kLogDir + "/aggr_maillog-20240301") + "'").c_str()), 0);
  // Access and modification times are set to the noon that yesterday_noon names, for the
  // compressed rotated log.
  struct timeval yesterday_noon[2] = {{1709294400, 0}, {1709294400, 0}};
  ASSERT_EQ(utimes(world_.Path(kLogDir + "/aggr_maillog-20240301.xz").c_str(), yesterday_noon), 0);
  ASSERT_EQ(world_.WriteFile(kLogDir + "/aggr_maillog", logs.live), 0);

  RunOptions options;
  options.faketime = kClocks[0].now;
  // NO_FAKE_STAT tells libfaketime to leave stat results alone. The mailer then sees the real file
  // times set above and not shifted ones.
  options.env = {{"NO_FAKE_STAT", "1"}};
  RunResult run = world_.Run(kMailer, {}, options);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(ErrorTexts(run, "orva_report_mailer"), IsEmpty());

  std::vector<StandinCall> mails = world_.StandinCalls("sendmail");
  ASSERT_EQ(mails.size(), 1u);
  // -f sets the envelope sender from report_sender_address, and -t makes sendmail take the
  // recipients from the headers.
  EXPECT_THAT(mails[0].args, ElementsAre("-f", "report@example.com", "-t"));
  ASSERT_EQ(world_.WriteFile("/tmp/message.eml", mails[0].input), 0);
  // No zip path is given here, so the helper prints no zip comparison line, and that line is
  // removed from the expected head.
  RunResult outline = world_.RunScenario("python3 " + kOutline + " /tmp/message.eml");
  ASSERT_EQ(outline.exit_status, 0) << outline.err;
  std::string head = kOutlineHead;
  head.erase(head.find("zip attachment is the zip file: True\n"), strlen("zip attachment is the zip file: True\n"));
  EXPECT_THAT(outline.out, StartsWith("From: Brevant-Server <postmaster@example.com>\n"
                                      "To: a@example.com, b@example.com\n"
                                      "Cc: c@example.com\n" + head));
  EXPECT_THAT(outline.out, HasSubstr("\n  09:00-10:00            1          1\n"));
  // Afterwards the working folder is empty, and both logs are still in place with their names
  // unchanged.
  EXPECT_EQ(world_.RunScenario("ls -A /tmp/brevant_server " + kLogDir).out,
            "/tmp/brevant_server:\n\n" + kLogDir + ":\naggr_maillog\naggr_maillog-20240301.xz\n");
}

}  // namespace
