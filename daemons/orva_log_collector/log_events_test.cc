// The collector's reading of real-format Postfix 3.7 and Dovecot 2.3 lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "daemons/orva_log_collector/log_events.h"
#include "daemons/orva_log_collector/syslog_line.h"

namespace {

// Checks the collector's reading of whole lines. ParseSyslogLine and ParseDovecotLine split raw
// lines, and ClassicForm rewrites stamps. PostfixTracker and DovecotSecurityEvent turn the parsed
// lines into events. SetUp pins the time zone to UTC so stamps without a zone map to fixed
// seconds, and now_ is the reference time that year-less stamps are placed against. Postfix
// histories are fed through one tracker, and the members of the resulting JSON events are
// compared.
class CollectorLines : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setting TZ with overwrite and then calling tzset makes later local-time conversions in this
    // process use UTC.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // 2026-12-16 21:00:00 UTC.
  const time_t now_ = 1797454800;
};

// asString on a missing member gives "", so absent members compare as empty strings.
std::string Text(const Json::Value& event, const char* key) { return event[key].asString(); }

TEST_F(CollectorLines, SplitsSyslogLinesAndRefusesOthers) {
  struct Case {
    const char* line;
    bool ok;
    time_t time;
    const char* host;
    const char* program;
    const char* pid;
    const char* message;
  };
  // The first stamp is 611 seconds before now_. The RFC 3339 stamp has the same clock time at
  // +01:00, so it lands 3600 seconds earlier still.
  const Case cases[] = {
      {"Dec 16 20:49:49 mx postfix/smtpd[2001]: connect from localhost[127.0.0.1]", true,
       1797454189, "mx", "postfix/smtpd", "2001", "connect from localhost[127.0.0.1]"},
      {"Dec  6 01:02:03 mx postfix/qmgr[9]: 4F9D81C0A2B: removed", true, 1796518923, "mx",
       "postfix/qmgr", "9", "4F9D81C0A2B: removed"},
      {"2026-12-16T20:49:49.123456+01:00 mx postfix/smtpd[2001]: x", true, 1797450589, "mx",
       "postfix/smtpd", "2001", "x"},
      // A stamp ahead of now by more than a day is of the year before.
      {"Dec 31 23:59:59 mx postfix/smtpd[1]: y", true, 1767225599, "mx", "postfix/smtpd", "1", "y"},
      {"", false, 0, "", "", "", ""},
      {"garbage line without a stamp", false, 0, "", "", "", ""},
      {"Dec 16 20:49:49 mx", false, 0, "", "", "", ""},
      {"Dec 16 25:49:49 mx postfix/smtpd[1]: bad hour", false, 0, "", "", "", ""},
      {"Dec 16 20:49:49 mx postfix/smtpd[12x]: bad pid", false, 0, "", "", "", ""},
      {"Foo 16 20:49:49 mx postfix/smtpd[1]: bad month", false, 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SyslogLine parsed;
    // ASSERT ends the test at the first wrong accept or refuse, and prints the offending line.
    ASSERT_EQ(ParseSyslogLine(c.line, now_, &parsed), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(parsed.time, c.time) << c.line;
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.program, c.program);
    EXPECT_EQ(parsed.pid, c.pid);
    EXPECT_EQ(parsed.message, c.message);
  }
}

TEST_F(CollectorLines, ClassicFormKeepsClassicLinesAndConvertsRfc3339Ones) {
  SyslogLine parsed;
  std::string classic = "Dec 16 20:49:49 mx postfix/smtpd[2001]: connect from a[192.0.2.1]";
  ASSERT_TRUE(ParseSyslogLine(classic, now_, &parsed));
  // A classic line comes back unchanged. An RFC 3339 line gets a classic stamp with its day padded
  // to two columns and its fraction and zone dropped, where "Z" means UTC.
  EXPECT_EQ(ClassicForm(classic, parsed), classic);
  std::string iso = "2026-12-06T20:49:49.5Z mx postfix/smtpd[2001]: connect from a[192.0.2.1]";
  ASSERT_TRUE(ParseSyslogLine(iso, now_, &parsed));
  EXPECT_EQ(ClassicForm(iso, parsed), "Dec  6 20:49:49 mx postfix/smtpd[2001]: connect from a[192.0.2.1]");
}

// Feeds Postfix lines through one tracker and gives the events.
LogEvents FeedAll(PostfixTracker* tracker, const std::vector<std::string>& lines, time_t now) {
  LogEvents events;
  for (const std::string& line : lines) {
    SyslogLine parsed;
    EXPECT_TRUE(ParseSyslogLine(line, now, &parsed)) << line;
    tracker->Feed(parsed, &events);
  }
  return events;
}

// The history stops at the queue manager's line, so the message is still open with sender, size,
// subject and message id known. The connect and disconnect lines carry no queue id and add
// nothing.
const std::vector<std::string> kAccepted = {
    "Dec 16 20:49:49 mx postfix/smtpd[2001]: connect from client.example.com[192.0.2.5]",
    "Dec 16 20:49:49 mx postfix/smtpd[2001]: 4F9D81C0A2B: client=client.example.com[192.0.2.5], "
    "sasl_method=PLAIN, sasl_username=bob",
    "Dec 16 20:49:49 mx postfix/cleanup[2003]: 4F9D81C0A2B: message-id=<20261216.1@example.com>",
    "Dec 16 20:49:49 mx postfix/cleanup[2003]: 4F9D81C0A2B: warning: header Subject: Report from "
    "the team from client.example.com[192.0.2.5]; from=<bob@example.com> to=<sales@example.com> "
    "proto=ESMTP helo=<client.example.com>",
    "Dec 16 20:49:49 mx postfix/qmgr[1990]: 4F9D81C0A2B: from=<bob@example.com>, size=612, nrcpt=2 "
    "(queue active)",
    "Dec 16 20:49:49 mx postfix/smtpd[2001]: disconnect from client.example.com[192.0.2.5] ehlo=1 "
    "auth=1 mail=1 rcpt=2 data=1 quit=1 commands=7",
};

TEST_F(CollectorLines, AMessageGivesOneEventPerRecipientResult) {
  PostfixTracker tracker;
  LogEvents events = FeedAll(&tracker, kAccepted, now_);
  // No to= line has come yet, so there is no mail event. The client= line with sasl_username is
  // the one security event.
  EXPECT_TRUE(events.mail.empty());
  ASSERT_EQ(events.security.size(), 1u);  // the SASL login
  EXPECT_EQ(Text(events.security[0], "type"), "login");
  EXPECT_EQ(Text(events.security[0], "from"), "192.0.2.5");
  EXPECT_EQ(Text(events.security[0], "event"), "smtp: user=<bob>, method=PLAIN");

  events = FeedAll(&tracker, {
      "Dec 16 20:49:50 mx postfix/lmtp[2005]: 4F9D81C0A2B: to=<alice@example.com>, "
      "orig_to=<sales@example.com>, relay=mx[/run/brevant_server_node/dovecot/lmtp], delay=0.12, "
      "delays=0.05/0.01/0.02/0.04, dsn=2.0.0, status=sent (250 2.0.0 <alice@example.com> "
      "kLhPFe6xXWbVBwAA5d2LvA Saved)",
      "Dec 16 20:49:50 mx postfix/lmtp[2005]: 4F9D81C0A2B: to=<carol@example.com>, relay=mx[/run/x], "
      "delay=0.2, delays=0.1/0/0/0.1, dsn=4.2.0, status=deferred (451 4.2.0 Mailbox busy)",
      "Dec 16 20:59:50 mx postfix/lmtp[2005]: 4F9D81C0A2B: to=<carol@example.com>, relay=mx[/run/x], "
      "delay=600, delays=600/0/0/0.1, dsn=4.2.0, status=deferred (451 4.2.0 Mailbox busy)",
      "Dec 16 21:09:50 mx postfix/lmtp[2005]: 4F9D81C0A2B: to=<carol@example.com>, relay=mx[/run/x], "
      "delay=1200, delays=1200/0/0/0.1, dsn=2.0.0, status=sent (250 2.0.0 Saved)",
      "Dec 16 21:09:50 mx postfix/qmgr[1990]: 4F9D81C0A2B: removed",
  }, now_ + 3600);
  // carol's second deferral is suppressed because she is already in the deferred set. Her later
  // "sent" is the third event, and "removed" leaves nothing open.
  ASSERT_EQ(events.mail.size(), 3u);  // sent, first deferral only, sent
  const Json::Value& alice = events.mail[0];
  EXPECT_EQ(Text(alice, "MESSID"), "<20261216.1@example.com>");
  EXPECT_EQ(Text(alice, "QUEID"), "4F9D81C0A2B");
  // One second after the first history line's stamp, which is now_ - 611 + 1.
  EXPECT_EQ(alice["TIMESTAMP"].asInt(), 1797454190);
  EXPECT_EQ(Text(alice, "SENDER"), "bob@example.com");
  EXPECT_EQ(Text(alice, "RECEIVER"), "alice@example.com");
  EXPECT_EQ(Text(alice, "ORIMAILTO"), "sales@example.com");
  EXPECT_EQ(alice["SIZE"].asInt(), 612);
  EXPECT_EQ(alice["STATUS"].asInt(), kMailSent);
  EXPECT_EQ(Text(alice, "HOST"), "mx");
  // The cut is at the " from " just before "; from=<", so the " from " inside the subject
  // survives.
  EXPECT_EQ(Text(alice, "SUBJECT"), "Report from the team");
  EXPECT_EQ(events.mail[1]["STATUS"].asInt(), kMailDeferred);
  // carol's lines have no orig_to, so ORIMAILTO repeats the recipient.
  EXPECT_EQ(Text(events.mail[1], "ORIMAILTO"), "carol@example.com");
  EXPECT_EQ(events.mail[2]["STATUS"].asInt(), kMailSent);
  EXPECT_EQ(Text(events.mail[2], "SUBJECT"), "Report from the team");
  EXPECT_EQ(tracker.OpenCount(), 0u);
}

TEST_F(CollectorLines, OpenMessagesSurviveASaveAndLoad) {
  PostfixTracker before;
  FeedAll(&before, kAccepted, now_);
  PostfixTracker after;
  // The restored entry gives the bounce after the "restart" its subject and sender, fields that
  // come from lines the new tracker never saw.
  after.Load(before.Save());
  LogEvents events = FeedAll(&after, {
      "Dec 16 20:49:50 mx postfix/error[2010]: 4F9D81C0A2B: to=<nobody@example.org>, relay=none, "
      "delay=0.1, delays=0.05/0/0/0.05, dsn=5.0.0, status=bounced (Host or domain name not found)",
  }, now_);
  ASSERT_EQ(events.mail.size(), 1u);
  EXPECT_EQ(events.mail[0]["STATUS"].asInt(), kMailBounced);
  EXPECT_EQ(Text(events.mail[0], "SUBJECT"), "Report from the team");
  EXPECT_EQ(Text(events.mail[0], "SENDER"), "bob@example.com");
  // now_ + 8 days - 7 days is now_ + 86400, which is later than the bounce line's last_seen. The
  // entry is dropped.
  after.Expire(now_ + 8 * 86400, 7 * 86400);
  EXPECT_EQ(after.OpenCount(), 0u);
}

TEST_F(CollectorLines, RefusalsAndAuthenticationFailures) {
  struct Case {
    const char* line;
    int status;  // -1: no mail event
    const char* queue_id;
    const char* sender;
    const char* recipient;
    const char* security_type;  // "" for none
    const char* from;
  };
  // Each case runs in a fresh tracker. The milter-reject is quarantined because its text contains
  // "Virus", while the header reject stays rejected. The hostname warning lacks ": SASL ", and
  // "statistics" is all lower case, so neither yields an event.
  const Case cases[] = {
      {"Dec 16 20:49:51 mx postfix/smtpd[2001]: NOQUEUE: reject: RCPT from unknown[192.0.2.7]: 550 "
       "5.1.1 <ghost@example.com>: Recipient address rejected: User unknown in local recipient table; "
       "from=<spam@example.net> to=<ghost@example.com> proto=ESMTP helo=<spam.example.net>",
       kMailRejected, "", "spam@example.net", "ghost@example.com", "", ""},
      {"Dec 16 20:49:52 mx postfix/cleanup[2003]: 6B2C3D4E5F: milter-reject: END-OF-MESSAGE from "
       "localhost[127.0.0.1]: 5.7.1 Virus found: Eicar-Signature; from=<bob@example.com> "
       "to=<alice@example.com> proto=ESMTP helo=<client.example.com>",
       kMailQuarantined, "6B2C3D4E5F", "bob@example.com", "alice@example.com", "", ""},
      {"Dec 16 20:49:52 mx postfix/cleanup[2003]: 7C3D4E5F6A: reject: header Subject: buy now from "
       "localhost[127.0.0.1]; from=<x@example.net> to=<alice@example.com> proto=SMTP helo=<h>: 5.7.1 "
       "message content rejected",
       kMailRejected, "7C3D4E5F6A", "x@example.net", "alice@example.com", "", ""},
      {"Dec 16 20:49:52 mx postfix/cleanup[2003]: 8D4E5F6A7B: milter-hold: END-OF-MESSAGE from "
       "localhost[127.0.0.1]: milter triggers HOLD action; from=<x@example.net> to=<alice@example.com> "
       "proto=ESMTP helo=<h>",
       kMailQuarantined, "8D4E5F6A7B", "x@example.net", "alice@example.com", "", ""},
      {"Dec 16 20:49:53 mx postfix/smtpd[2001]: warning: unknown[192.0.2.9]: SASL PLAIN authentication "
       "failed: UGFzc3dvcmQ6, sasl_username=alice",
       -1, "", "", "", "auth_failed", "192.0.2.9"},
      {"Dec 16 20:49:53 mx postfix/smtpd[2001]: warning: hostname x does not resolve to address 192.0.2.9",
       -1, "", "", "", "", ""},
      {"Dec 16 20:49:53 mx postfix/anvil[1999]: statistics: max connection rate 1/60s", -1, "", "", "",
       "", ""},
  };
  for (const Case& c : cases) {
    // A fresh tracker keeps one case's open messages from affecting the next.
    PostfixTracker tracker;
    LogEvents events = FeedAll(&tracker, {c.line}, now_);
    if (c.status < 0) {
      EXPECT_TRUE(events.mail.empty()) << c.line;
    } else {
      ASSERT_EQ(events.mail.size(), 1u) << c.line;
      EXPECT_EQ(events.mail[0]["STATUS"].asInt(), c.status) << c.line;
      EXPECT_EQ(Text(events.mail[0], "QUEID"), c.queue_id);
      EXPECT_EQ(Text(events.mail[0], "SENDER"), c.sender);
      EXPECT_EQ(Text(events.mail[0], "RECEIVER"), c.recipient);
    }
    if (std::string(c.security_type).empty()) {
      EXPECT_TRUE(events.security.empty()) << c.line;
    } else {
      ASSERT_EQ(events.security.size(), 1u) << c.line;
      EXPECT_EQ(Text(events.security[0], "type"), c.security_type);
      EXPECT_EQ(Text(events.security[0], "from"), c.from);
      // Only the SASL failure case reaches here, so the expected event text is fixed. It is
      // everything from "SASL" to the line's end.
      EXPECT_EQ(Text(events.security[0], "event"),
                "smtp: SASL PLAIN authentication failed: UGFzc3dvcmQ6, sasl_username=alice");
    }
  }
}

TEST_F(CollectorLines, DovecotLoginsAndFailedAuthentications) {
  struct Case {
    const char* line;
    const char* type;  // "" for no event
    const char* from;
    const char* event;
  };
  const Case cases[] = {
      {"Dec 16 20:50:01 imap-login: Info: Login: user=<alice>, method=PLAIN, rip=192.0.2.10, "
       "lip=192.0.2.1, mpid=3001, session=<AbCdEf12>",
       "login", "192.0.2.10", "imap: user=<alice>, method=PLAIN"},
      {"Dec 16 20:50:02 imap-login: Info: Login aborted: Connection closed (auth failed, 1 attempts in "
       "2 secs) (auth_failed): user=<alice>, method=PLAIN, rip=192.0.2.11, lip=192.0.2.1, "
       "session=<GhIjKl34>",
       "auth_failed", "192.0.2.11", "imap: user=<alice>, method=PLAIN"},
      {"Dec 16 20:50:03 pop3-login: Info: Disconnected (auth failed, 3 attempts in 14 secs): "
       "user=<bob>, method=LOGIN, rip=192.0.2.12, lip=192.0.2.1, session=<MnOp56>",
       "auth_failed", "192.0.2.12", "pop3: user=<bob>, method=LOGIN"},
      {"Dec 16 20:50:04 imap(alice)<3001><AbCdEf12>: Info: Logged out in=42 out=420", "", "", ""},
      {"Dec 16 20:50:05 master: Info: Dovecot v2.3.19.1 (9b53102964) starting up for imap, lmtp", "",
       "", ""},
      {"not a dovecot line", "", "", ""},
  };
  for (const Case& c : cases) {
    SyslogLine parsed;
    Json::Value event;
    // && skips DovecotSecurityEvent when the line does not parse. The last three cases give no
    // event, either because parsing fails or because the program is not a login process.
    bool found = ParseDovecotLine(c.line, now_, &parsed) && DovecotSecurityEvent(parsed, "mx", &event);
    ASSERT_EQ(found, std::string(c.type) != "") << c.line;
    if (!found) continue;
    EXPECT_EQ(Text(event, "type"), c.type);
    EXPECT_EQ(Text(event, "from"), c.from);
    EXPECT_EQ(Text(event, "event"), c.event);
    // The host comes from the argument "mx", since these lines name no host of their own.
    EXPECT_EQ(Text(event, "HOST"), "mx");
    EXPECT_EQ(event["MailTimeStamp"].asInt(), parsed.time);
  }
}

}  // namespace
