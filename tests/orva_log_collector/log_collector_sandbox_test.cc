// orva_log_collector run for real in a sandbox world (TZ=UTC), fed with lines
// as Postfix 3.7 and Dovecot 2.3 write them into their log files.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/orva_log.h"
#include "tests/orva_log_import/log_db_world.h"
#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

using namespace orva::sandbox;

namespace {

// kLogDir is joined without a separator, so it must end with '/'.
const std::string kMailDB = std::string(kLogDir) + "aggr_mail_log.db";
const std::string kSecurityDB = std::string(kLogDir) + "aggr_security_log.db";
const std::string kMaillog = std::string(kLogDir) + "aggr_maillog";
const std::string kMailEvents = std::string(kLogDir) + "aggr_mail_events";
const std::string kSecurityEvents = std::string(kLogDir) + "aggr_security_events";

// Shell helpers of every scenario: start and stop the daemon, append lines
// in Postfix's and Dovecot's formats with the current time, wait for output.
const char kHelpers[] = R"SH(
set -eu
P=/var/packages/Brevant-Server/target
PF=$P/var/log/postfix.log
DV=$P/var/log/dovecot.log
L=$P/var/aggr_log
PID=/run/brevant_server_node/orva_log_collector.pid
mkdir -p /run/brevant_server_node $P/var/log $L
start() { /var/packages/Brevant-Server/target/bin/orva_log_collector "$@"; }
stop() {
  kill "$(cat $PID)"
  i=0; while [ -e $PID ]; do i=$((i+1)); [ $i -lt 300 ] || { echo "no stop" >&2; exit 9; }; sleep 0.1; done
}
stamp() { date "+%b %e %H:%M:%S"; }
pf() { for l in "$@"; do echo "$(stamp) mx $l" >> "${PFILE:-$PF}"; done; }
dv() { for l in "$@"; do echo "$(stamp) $l" >> $DV; done; }
lines() { if [ -e "$1" ]; then wc -l < "$1"; else echo 0; fi; }
wait_lines() {
  i=0; while [ "$(lines "$1")" -lt "$2" ]; do
    i=$((i+1)); [ $i -lt 300 ] || { echo "timeout on $1: $(lines "$1") < $2" >&2; exit 9; }; sleep 0.1
  done
}
# A message of bob to two recipients, QUEUE ID first argument.
message() {
  q=$1
  pf "postfix/smtpd[2001]: connect from client.example.com[192.0.2.5]" \
     "postfix/smtpd[2001]: $q: client=client.example.com[192.0.2.5], sasl_method=PLAIN, sasl_username=bob" \
     "postfix/cleanup[2003]: $q: message-id=<$q@example.com>" \
     "postfix/cleanup[2003]: $q: warning: header Subject: Report $q from client.example.com[192.0.2.5]; from=<bob@example.com> to=<sales@example.com> proto=ESMTP helo=<client.example.com>" \
     "postfix/qmgr[1990]: $q: from=<bob@example.com>, size=612, nrcpt=2 (queue active)" \
     "postfix/smtpd[2001]: disconnect from client.example.com[192.0.2.5] ehlo=1 auth=1 mail=1 rcpt=2 data=1 quit=1 commands=7"
}
delivered() {
  q=$1
  pf "postfix/lmtp[2005]: $q: to=<alice@example.com>, orig_to=<sales@example.com>, relay=mx[/run/brevant_server_node/dovecot/lmtp], delay=0.12, delays=0.05/0.01/0.02/0.04, dsn=2.0.0, status=sent (250 2.0.0 <alice@example.com> kLhPFe6xXWbVBwAA5d2LvA Saved)" \
     "postfix/error[2010]: $q: to=<nobody@example.org>, relay=none, delay=0.1, delays=0.05/0/0/0.05, dsn=5.0.0, status=bounced (Host or domain name not found. Name service error for name=example.org type=MX: Host not found)" \
     "postfix/qmgr[1990]: $q: removed"
}
)SH";

class LogCollector : public ::testing::Test {
 protected:
  // Every script runs after kHelpers with a 120 s timeout, which leaves room for the helpers' 30 s
  // waits, and must exit with 0.
  RunResult Scenario(const std::string& script) {
    RunOptions options;
    options.timeout_seconds = 120;
    RunResult result = world_.RunScenario(std::string(kHelpers) + script, options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result;
  }
  // Opens the database by its host path inside the world.
  std::vector<std::string> Q(const std::string& db, const std::string& sql) {
    return Query(world_.Path(db), sql);
  }
  World world_;
};

TEST_F(LogCollector, FillsBothDatabasesTheEventFilesAndThePlainLog) {
  RunResult r = Scenario(R"SH(
start
message 4F9D81C0A2B
delivered 4F9D81C0A2B
pf "postfix/smtpd[2001]: NOQUEUE: reject: RCPT from unknown[192.0.2.7]: 550 5.1.1 <ghost@example.com>: Recipient address rejected: User unknown in local recipient table; from=<spam@example.net> to=<ghost@example.com> proto=ESMTP helo=<spam.example.net>" \
   "postfix/smtpd[2001]: warning: unknown[192.0.2.9]: SASL PLAIN authentication failed: UGFzc3dvcmQ6, sasl_username=alice"
echo "this line is no log line" >> $PF
printf '\0\0binary junk\n' >> $PF
dv "imap-login: Info: Login: user=<alice>, method=PLAIN, rip=192.0.2.10, lip=192.0.2.1, mpid=3001, session=<AbCdEf12>" \
   "imap-login: Info: Login aborted: Connection closed (auth failed, 1 attempts in 2 secs) (auth_failed): user=<carol>, method=PLAIN, rip=192.0.2.11, lip=192.0.2.1, session=<GhIjKl34>" \
   "imap(alice)<3001><AbCdEf12>: Info: Logged out in=42 out=420"
wait_lines $L/aggr_mail_events 3
wait_lines $L/aggr_security_events 4
stop
echo "maillog $(lines $L/aggr_maillog)"
mkdir /tmp/import
$P/bin/orva_log_import -d /tmp/import -t mail $L/aggr_mail_events
$P/bin/orva_log_import -d /tmp/import -t security $L/aggr_security_events
/usr/sbin/pflogsumm --zero-fill $L/aggr_maillog
)SH");
  // Every Postfix log line, the malformed ones left out.
  EXPECT_NE(r.out.find("maillog 11\n"), std::string::npos) << r.out;

  const std::string columns =
      "SELECT message_id||'|'||queue_id||'|'||mail_from||'|'||mail_to||'|'||size||'|'||status||'|'||"
      "host||'|'||subject||'|'||ori_mail_to FROM mail_log_table ORDER BY status;";
  // Ordered by status: sent (0), bounced (2), rejected (3). ori_mail_to holds orig_to for the sent
  // row and falls back to mail_to for the other two; the rejected row has no queue id, message id
  // or subject, and its size is 0.
  EXPECT_EQ(Q(kMailDB, columns),
            (std::vector<std::string>{
                "<4F9D81C0A2B@example.com>|4F9D81C0A2B|bob@example.com|alice@example.com|612|0|mx|"
                "Report 4F9D81C0A2B|sales@example.com",
                "<4F9D81C0A2B@example.com>|4F9D81C0A2B|bob@example.com|nobody@example.org|612|2|mx|"
                "Report 4F9D81C0A2B|nobody@example.org",
                "||spam@example.net|ghost@example.com|0|3|mx||ghost@example.com",
            }));
  // Dates are those of the lines: within the run.
  time_t now = time(nullptr);
  // Dates come from the stamps the helpers wrote, so each falls within the last 300 s.
  for (const std::string& date : Q(kMailDB, "SELECT date FROM mail_log_table;")) {
    EXPECT_LE(std::stoll(date), now);
    EXPECT_GT(std::stoll(date), now - 300);
  }
  // Four rows in log order: the SMTP login from the sasl_username line, the SMTP SASL failure, the
  // IMAP login and the aborted IMAP login. The "Logged out" line yields no row, and the IMAP rows'
  // host is read back from the database itself.
  EXPECT_EQ(Q(kSecurityDB, "SELECT src||'|'||type||'|'||event||'|'||ifnull(host,'') FROM security_log_table "
                           "ORDER BY rowid;"),
            (std::vector<std::string>{
                "192.0.2.5|login|smtp: user=<bob>, method=PLAIN|mx",
                "192.0.2.9|auth_failed|smtp: SASL PLAIN authentication failed: UGFzc3dvcmQ6, "
                "sasl_username=alice|mx",
                "192.0.2.10|login|imap: user=<alice>, method=PLAIN|" + Q(kSecurityDB,
                    "SELECT host FROM security_log_table WHERE src='192.0.2.10';").at(0),
                "192.0.2.11|auth_failed|imap: user=<carol>, method=PLAIN|" + Q(kSecurityDB,
                    "SELECT host FROM security_log_table WHERE src='192.0.2.11';").at(0),
            }));
  // The event files load with the real importer into the same rows.
  EXPECT_EQ(ReadMailRowTexts(world_.Path("/tmp/import/mail_log.db")), ReadMailRowTexts(world_.Path(kMailDB)));
  const std::string security_rows =
      "SELECT date||src||type||event||host FROM security_log_table ORDER BY rowid;";
  EXPECT_EQ(Q("/tmp/import/security_log.db", security_rows), Q(kSecurityDB, security_rows));
  // pflogsumm reads the plain log: one message received, one delivered,
  // one bounced, one rejected.
  EXPECT_NE(r.out.find("      1   received"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      1   delivered"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      1   bounced"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      1   rejected"), std::string::npos) << r.out;
  EXPECT_TRUE(r.SyslogMessages(19).empty());
}

TEST_F(LogCollector, ARestartResumesWithoutRepeatsAndRemembersOpenMessages) {
  // The first run stores only the submission lines. The delivery lines are written while the
  // collector is stopped, and the second run must read them and still supply the subject and
  // sender saved from the first run.
  RunResult r = Scenario(R"SH(
start
message 5A1B2C3D4E
wait_lines $L/aggr_maillog 6
stop
delivered 5A1B2C3D4E
start
wait_lines $L/aggr_mail_events 2
stop
start
message 6B2C3D4E5F
delivered 6B2C3D4E5F
wait_lines $L/aggr_mail_events 4
stop
echo "maillog $(lines $L/aggr_maillog) postfix $(lines $PF)"
)SH");
  // 18 = two messages × (6 + 3) lines; equal counts in the plain log and the Postfix file mean no
  // line was copied twice across the three restarts.
  EXPECT_NE(r.out.find("maillog 18 postfix 18\n"), std::string::npos) << r.out;
  EXPECT_EQ(Q(kMailDB, "SELECT queue_id||' '||mail_to||' '||subject||' '||mail_from FROM mail_log_table "
                       "ORDER BY rowid;"),
            (std::vector<std::string>{
                "5A1B2C3D4E alice@example.com Report 5A1B2C3D4E bob@example.com",
                "5A1B2C3D4E nobody@example.org Report 5A1B2C3D4E bob@example.com",
                "6B2C3D4E5F alice@example.com Report 6B2C3D4E5F bob@example.com",
                "6B2C3D4E5F nobody@example.org Report 6B2C3D4E5F bob@example.com",
            }));
  // One SMTP login per message gives two rows.
  EXPECT_EQ(Q(kSecurityDB, "SELECT count(*) FROM security_log_table;"), std::vector<std::string>{"2"});
}

TEST_F(LogCollector, FollowsRotatedAndTruncatedLogs) {
  // The Postfix log is renamed while the collector runs and then gets more lines, a new file takes
  // later messages, and the Dovecot log is emptied in place; lines from all of these must arrive.
  RunResult r = Scenario(R"SH(
start
message 7C3D4E5F6A
wait_lines $L/aggr_maillog 6
mv $PF $PF.1
PFILE=$PF.1 delivered 7C3D4E5F6A      # the old file still gets lines
message 8D4E5F6A7B
delivered 8D4E5F6A7B
dv "imap-login: Info: Login: user=<alice>, method=PLAIN, rip=192.0.2.10, lip=192.0.2.1, mpid=1, session=<a>"
wait_lines $L/aggr_security_events 3
: > $DV
dv "pop3-login: Info: Login: user=<bob>, method=PLAIN, rip=192.0.2.20, lip=192.0.2.1, mpid=2, session=<b>"
wait_lines $L/aggr_mail_events 4
wait_lines $L/aggr_security_events 4
stop
)SH");
  EXPECT_EQ(Q(kMailDB, "SELECT queue_id||' '||status FROM mail_log_table ORDER BY queue_id, status;"),
            (std::vector<std::string>{"7C3D4E5F6A 0", "7C3D4E5F6A 2", "8D4E5F6A7B 0", "8D4E5F6A7B 2"}));
  EXPECT_EQ(Q(kSecurityDB, "SELECT src FROM security_log_table WHERE event LIKE 'imap%' OR event LIKE 'pop3%' "
                           "ORDER BY rowid;"),
            (std::vector<std::string>{"192.0.2.10", "192.0.2.20"}));
}

TEST_F(LogCollector, ARotationRunningMeanwhileLosesNoRow) {
  // Turning the archive schedule off leaves orva_log_trim as the only thing moving rows during
  // this test.
  ASSERT_EQ(SetConfKey(world_, "archive_enable_schedule", "no"), 0);
  // Lines of yesterday: every row is below the rotation's cut-off and moves
  // to the main database while the collector keeps adding.
  RunResult r = Scenario(R"SH(
stamp() { date -d yesterday "+%b %e %H:%M:%S"; }
start
message A000000000; delivered A000000000   # the current database exists from here
wait_lines $L/aggr_mail_events 2
( i=1; while [ $i -lt 60 ]; do q=$(printf 'A%09X' $i); message $q; delivered $q; i=$((i+1)); done ) &
writer=$!
n=0; while kill -0 $writer 2>/dev/null; do $P/bin/orva_log_trim || echo "trim failed" >&2; n=$((n+1)); done
wait_lines $L/aggr_mail_events 120
stop
$P/bin/orva_log_trim
echo "trims $n"
)SH");
  // The rotation ran while the collector wrote (at least once).
  EXPECT_EQ(r.out.find("trims 0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("trim failed"), std::string::npos) << r.err;
  // All rows are dated yesterday, so the final trim moves every one out of the current database.
  EXPECT_EQ(Q(kMailDB, "SELECT count(*) FROM mail_log_table;"), std::vector<std::string>{"0"});
  const std::string main_db = std::string(kLogDir) + "aggr_mail_log_main.db";
  EXPECT_EQ(Q(main_db, "SELECT count(*), count(DISTINCT queue_id||mail_to) FROM mail_log_table;").at(0), "120");
  // 120 distinct queue and recipient pairs means no row was lost or duplicated across the
  // concurrent trims.
  EXPECT_EQ(Q(main_db, "SELECT count(DISTINCT queue_id||mail_to) FROM mail_log_table;"),
            std::vector<std::string>{"120"});
}

TEST_F(LogCollector, RotatesThePlainLogOfAnEndedDayIntoXz) {
  // The old plain log is dated yesterday, so on start it is compressed into a file named with
  // yesterday's date, and the live log gets only the new lines.
  RunResult r = Scenario(R"SH(
echo "Dec  1 10:00:00 mx postfix/smtpd[1]: connect from old[192.0.2.1]" > $L/aggr_maillog
touch -d yesterday $L/aggr_maillog
start
message 9E5F6A7B8C
wait_lines $L/aggr_maillog 6
stop
ls $L
xz -dc $L/aggr_maillog-$(date -d yesterday +%Y%m%d).xz
)SH");
  EXPECT_NE(r.out.find("Dec  1 10:00:00 mx postfix/smtpd[1]: connect from old[192.0.2.1]\n"), std::string::npos)
      << r.out;
  // A rotated name without a date would appear as "aggr_maillog-" in the listing.
  EXPECT_EQ(r.out.find("aggr_maillog-\n"), std::string::npos);
  std::string live = world_.ReadFile(kMaillog);
  EXPECT_EQ(live.find("old[192.0.2.1]"), std::string::npos);
  EXPECT_NE(live.find("9E5F6A7B8C: message-id="), std::string::npos);
}

}  // namespace
