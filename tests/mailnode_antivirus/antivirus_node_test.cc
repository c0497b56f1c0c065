// The node's anti-virus engine and content filter with Debian's real
// servers in a sandbox world: the package's clamd configuration, wrapper and
// control script, its extra-signature installer, and MIMEDefang with the
// package's filter behind a real Postfix, down to the row in the virus
// quarantine database and the disclaimer in the queued message. The
// signature database is made in the world with sigtool from the EICAR test
// string: no network, no download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <string>

#include "tests/sandbox/real_postfix.h"
#include "tests/sandbox/run.h"
#include "tests/sandbox/world.h"
#include "tests/sandbox/world_store.h"

namespace {

using namespace orva::sandbox;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kTarget[] = "/var/packages/Brevant-Server/target";
constexpr char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
constexpr char kDisclaimer[] = "Confidential: for the addressee only.";

// Streams a file to clamd (INSTREAM) and prints clamd's answer.
constexpr char kScanClient[] = R"PL(use IO::Socket::UNIX;
my $s = IO::Socket::UNIX->new(Peer => '/run/brevant_server_node/clamav/clamd.ctl') or die "connect: $!\n";
open(my $f, '<:raw', $ARGV[0]) or die "$ARGV[0]: $!\n";
print $s "zINSTREAM\0";
while (my $n = read($f, my $buf, 8192)) { print $s pack('N', $n) . $buf; }
print $s pack('N', 0); $s->flush;
local $/ = "\0"; my $a = <$s>; $a =~ s/\0$//; print "$a\n";
)PL";

// Sends one message over SMTP: sender, recipient, attachment file or "-".
constexpr char kMailClient[] = R"PY(import smtplib, sys
from email.message import EmailMessage
sender, recipient, attachment = sys.argv[1:4]
message = EmailMessage()
message["From"], message["To"], message["Subject"] = sender, recipient, "It's the report"
message["Message-ID"] = "<" + sender.replace("@", ".") + "@client.example.net>"
message.set_content("Hello,\nthe report.\n")
message.add_alternative("<html><body><p>Hello, the report.</p></body></html>\n", subtype="html")
if attachment != "-":
    message.add_attachment(open(attachment, "rb").read(), maintype="application",
                           subtype="octet-stream", filename="report.com")
client = smtplib.SMTP("127.0.0.1", 25, timeout=60)
try:
    client.send_message(message)
    print("sent", sender)
except smtplib.SMTPResponseException as error:
    print("refused", sender, error.smtp_code)
except smtplib.SMTPRecipientsRefused as error:
    print("refused", sender, min(code for code, _ in error.recipients.values()))
client.quit()
)PY";

constexpr char kHelpers[] = R"SH(
P=/var/packages/Brevant-Server/target
SOCK=/run/brevant_server_node/clamav/clamd.ctl
wait_until() { n=0; while [ $n -lt 600 ]; do eval "$1" && return 0; sleep 0.1; n=$((n+1)); done; echo "timeout: $1"; return 1; }
scan() { setpriv --reuid=defang --regid=defang --init-groups perl /tmp/scan.pl "$1"; }
# The test database: the MD5 signature of the EICAR string, named.
make_database() { sigtool --md5 /tmp/eicar.com | sed 's/:[^:]*$/:Eicar-Test-Signature/' >$P/share/clamav/test.hdb; }
start_clamd() { $P/sbin/clamd >/dev/null 2>&1 & wait_until '[ -S $SOCK ]'; }
set -e
)SH";

class AntiVirusNodeTest : public ::testing::Test {
 protected:
  AntiVirusNodeTest() {
    const std::string node = NODE_ANTIVIRUS_DIR;
    const std::string target = kTarget;
    w_.InstallFile(node + "/clamd.sh", target + "/sbin/clamd");
    w_.InstallFile(node + "/sigtool.sh", target + "/bin/sigtool");
    w_.InstallFile(node + "/clamav-unofficial-sigs.sh", target + "/bin/clamav-unofficial-sigs.sh");
    w_.InstallFile(node + "/mimedefang.sh", target + "/scripts/daemon/mimedefang.sh");
    w_.InstallFile(node + "/clamd.conf", target + "/etc/clamav/clamd.conf", 0644);
    w_.InstallFile(node + "/mimedefang-filter", target + "/etc/mimedefang/mimedefang-filter", 0644);
    w_.MakeDir(target + "/share/clamav");
    w_.MakeDir("/run/brevant_server");
    w_.Chown("/run/brevant_server", kServiceUid, kServiceGid);
    const struct passwd* defang = getpwnam("defang");
    if (defang == nullptr) {
      ADD_FAILURE() << "Debian's MIMEDefang user defang is missing";
    } else {
      w_.MakeDir("/var/spool/MIMEDefang", 0750);
      w_.Chown("/var/spool/MIMEDefang", defang->pw_uid, defang->pw_gid);
    }
    w_.WriteFile("/tmp/eicar.com", kEicar);
    w_.WriteFile("/tmp/clean.txt", "nothing to see\n");
    w_.WriteFile("/tmp/scan.pl", kScanClient);
  }

  RunResult Scenario(const std::string& script) {
    RunOptions options;
    options.timeout_seconds = 150;
    return w_.RunScenario(kHelpers + script, options);
  }

  std::vector<std::string> Logged(const RunResult& r, const std::string& ident) {
    std::vector<std::string> lines;
    for (const auto& line : r.syslog) {
      if (line.ident == ident) lines.push_back(line.message);
    }
    return lines;
  }

  // Every log line of a run, for a failure's message.
  static std::string AllLogged(const RunResult& r) {
    std::string text;
    for (const auto& line : r.syslog) text += line.ident + ": " + line.message + "\n";
    return text;
  }

  World w_;
};

// clamd names a signature that is not one of ClamAV's own with the suffix
// ".UNOFFICIAL".
//
// orva_antivirus starts Debian's clamd through the package's wrapper: it
// drops to clamav, listens on its socket only for root and defang, finds
// the EICAR string, and stops with the controller.
TEST_F(AntiVirusNodeTest, ControllerRunsClamdOnThePackageConfiguration) {
  // Databases in place (the cache is written), extra signatures (the test
  // database) on, so the controller downloads nothing and unloads nothing.
  w_.WriteFile(std::string(kTarget) + "/var/cache/clamav/antivirus_info.cache", "{}\n");
  ASSERT_EQ(SetConfKey(w_, "anti_virus_enable_extra_signature", "yes"), 0);
  w_.AddUser("alice", 1025, 1025);
  RunResult r = Scenario(R"SH(
make_database
$P/bin/orva_antivirus start; echo "start $?"
wait_until '[ -S $SOCK ]' && echo socket_up
pid=$(cat /var/run/brevant_server/clamd.pid)
echo "pid_file names $(cat /proc/$pid/comm) run by $(getent passwd $(awk '/^Uid:/ {print $2}' /proc/$pid/status) | cut -d: -f1)"
echo "socket folder $(stat -c '%U:%G %a' /run/brevant_server_node/clamav)"
scan /tmp/eicar.com
scan /tmp/clean.txt
setpriv --reuid=alice --regid=alice --clear-groups perl /tmp/scan.pl /tmp/clean.txt 2>/dev/null || echo alice_refused
grep -o 'Loaded 1 signatures' $P/var/log/clamd.log
$P/bin/orva_antivirus stop
wait_until '! [ -d /proc/$pid ]' && echo clamd_stopped
)SH");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("start 0\nsocket_up\n"
                               "pid_file names clamd run by clamav\n"
                               "socket folder clamav:defang 750\n"
                               "stream: Eicar-Test-Signature.UNOFFICIAL FOUND\n"
                               "stream: OK\n"
                               "alice_refused\n"
                               "Loaded 1 signatures\n"
                               "clamd_stopped\n"));
  // The version cache came from the package's sigtool, on its databases.
  EXPECT_THAT(w_.ReadFile(std::string(kTarget) + "/var/cache/clamav/antivirus_info.cache"),
              HasSubstr("\"total_virus_pattern\" : 1"));
}

// Extra signatures come from a local folder: each file is loaded on its own
// first; one that loads is installed and clamd reloads, the others are set
// aside in "rejected/" and logged.
TEST_F(AntiVirusNodeTest, ExtraSignaturesAreInstalledOnlyWhenTheyLoad) {
  const std::string incoming = std::string(kTarget) + "/var/clamav-sigs-incoming";
  w_.WriteFile("/tmp/other.bin", "a harmless file the new signature names\n");
  w_.WriteFile(incoming + "/notes.txt", "not a database\n");
  w_.WriteFile(incoming + "/broken.ndb", "this line is no signature\n");
  RunResult r = Scenario(R"SH(
make_database
sigtool --md5 /tmp/other.bin | sed 's/:[^:]*$/:Other-Test-Signature/' >/tmp/good.hdb
I=$P/var/clamav-sigs-incoming
cp /tmp/good.hdb $I/good.hdb
ln -s /etc/passwd $I/link.hdb
start_clamd
scan /tmp/other.bin
rc=0; $P/bin/clamav-unofficial-sigs.sh || rc=$?; echo "first run $rc"
wait_until 'scan /tmp/other.bin | grep -q FOUND' && scan /tmp/other.bin
scan /tmp/eicar.com
cmp $P/share/clamav/good.hdb /tmp/good.hdb && echo good_installed
ls $I; echo --; ls $I/rejected; echo --
ls -A $P/share/clamav
rc=0; $P/bin/clamav-unofficial-sigs.sh || rc=$?; echo "second run $rc"
)SH");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("stream: OK\n"
                               "first run 1\n"
                               "stream: Other-Test-Signature.UNOFFICIAL FOUND\n"
                               "stream: Eicar-Test-Signature.UNOFFICIAL FOUND\n"
                               "good_installed\n"
                               "rejected\n--\nbroken.ndb\nlink.hdb\nnotes.txt\n--\n"
                               "good.hdb\ntest.hdb\n"
                               "second run 0\n"));
  EXPECT_THAT(Logged(r, "clamav-unofficial-sigs.sh"),
              ::testing::UnorderedElementsAre("refused broken.ndb: clamscan cannot load it",
                                              "refused link.hdb: not a plain file",
                                              "refused notes.txt: not a signature database kind clamd loads",
                                              "installed good.hdb"));
}

// MIMEDefang behind a real Postfix: while clamd is down mail is deferred; a
// message carrying the EICAR string is
// refused and, once recorded, is in the root-only quarantine and the virus
// quarantine database; a clean message from a disclaimer's domain gets the
// disclaimer in its text and its HTML part, one from another domain does
// not, and a changed text reaches the next message without a reload. status and stop work.
TEST_F(AntiVirusNodeTest, FilterRefusesAndQuarantinesVirusesAndAddsDisclaimers) {
  ASSERT_EQ(SetConfKey(w_, "smtp_main_domain", "example.com"), 0);
  ASSERT_EQ(SetConfKey(w_, "mimedefang_enable", "yes"), 0);
  ASSERT_EQ(SetConfKey(w_, "mimedefang_disclaimer_list",
                       std::string(R"({"version":2,"disclaimers":[{"name":"legal","text":")") + kDisclaimer +
                           R"(","domains":["Example.com"]},{"name":"off","enabled":false,"text":"never"},)"
                           R"({"name":"everywhere","text":"Sent by us.","html":"<p>Sent by us.</p>"}]})"),
            0);
  // As orva_maild runs it: real ids root's, effective ids the service
  // account's. It has orva_set_config write the filter's settings.
  RunOptions as_maild;
  as_maild.uid = 0;
  as_maild.set_user_id = kServiceUid;
  RunResult apply = w_.Run(std::string(kBinDir) + "/orva_disclaimer_apply", {}, as_maild);
  ASSERT_EQ(apply.exit_status, 0) << apply.out << apply.err << AllLogged(apply);
  const std::string settings = w_.ReadFile(std::string(kTarget) + "/etc/mimedefang/settings.json");
  EXPECT_THAT(settings, HasSubstr("\"disclaimer_enabled\" : true"));
  EXPECT_THAT(settings, HasSubstr("\"example.com\""));
  EXPECT_THAT(settings, Not(HasSubstr("never")));
  // A disclaimer that names no domains is for every mail domain.
  EXPECT_THAT(settings, HasSubstr("\"domains\" : [ \"example.com\" ],\n         \"html\" : \"<p>Sent by us.</p>\""));

  ASSERT_EQ(PrepareRealPostfix(w_,
                               {"smtpd_sasl_auth_enable = no", "smtpd_relay_restrictions = permit_mynetworks, reject",
                                "smtpd_milters = unix:/run/brevant_server_node/mimedefang.sock",
                                "milter_default_action = tempfail"},
                               {}),
            0);
  w_.WriteFile("/tmp/send.py", kMailClient);
  RunResult r = Scenario(RealPostfixScenarioHelpers() + R"SH(
# The recorder's own rounds wait: the test files the outbox itself.
export MIMEDEFANG_RECORD_INTERVAL=3600
make_database
rc=0; $P/scripts/daemon/mimedefang.sh status >/dev/null || rc=$?; echo "status before $rc"
$P/scripts/daemon/mimedefang.sh start; echo "start $?"
$P/scripts/daemon/mimedefang.sh status; echo "status $?"
$P/scripts/daemon/mimedefang.sh reload; echo "reload $?"
start_postfix
# No clamd: nothing passes unscanned.
python3 /tmp/send.py alice@example.com bob@example.org -
start_clamd
python3 /tmp/send.py alice@example.com bob@example.org /tmp/eicar.com
python3 /tmp/send.py alice@example.com bob@example.org -
python3 /tmp/send.py carol@other.org bob@example.org -
ls $P/var/spool/virus_outbox | sed 's/^[0-9]*-[0-9]*-[A-Za-z0-9]*//' | sort
$P/scripts/daemon/mimedefang.sh record; echo "record $?"
echo "outbox now: $(ls $P/var/spool/virus_outbox | wc -l)"
sqlite3 -separator '|' /var/packages/Brevant-Server/etc/virus_quarantine.db \
  "SELECT date_num = strftime('%Y%m%d', time, 'unixepoch'), message_id, sender, recipient, subject, virus, path FROM virus_quarantine_table" > /tmp/rows
cut -d'|' -f1-6 /tmp/rows
path=$(cut -d'|' -f7 /tmp/rows)
case "$path" in $P/var/quarantine/virus/*.eml) echo "in quarantine $(stat -c '%U %a' "$path")" ;; esac
grep -q '^Message-ID: <alice.example.com@client.example.net>' "$path" && grep -q 'filename="report.com"' "$path" && echo quarantined_message_whole
stat -c '%U %a' $P/var/quarantine/virus
for f in $(find /var/spool/orva-postfix/incoming -type f); do
  from=$(postcat -c $P/etc/postfix -e "$f" | awk '/^sender: / {print $2}')
  echo "$from disclaimers: $(postcat -c $P/etc/postfix -b "$f" | grep -c ')SH" + kDisclaimer + R"SH(')"
done | sort
stat -c 'settings %U %a' $P/etc/mimedefang/settings.json
# A changed text takes effect with the next message, without a reload.
$P/bin/orva_store_tool --setConfKeyVal mimedefang_disclaimer_list \
  '{"version":2,"disclaimers":[{"name":"legal","text":"Second text.","domains":["example.com"]}]}' >/dev/null
$P/bin/orva_set_config mimedefang
python3 /tmp/send.py alice@example.com dave@example.org -
for f in $(find /var/spool/orva-postfix/incoming -type f); do
  postcat -c $P/etc/postfix -e "$f" | grep -q '^recipient: dave@example.org' &&
    echo "second text: $(postcat -c $P/etc/postfix -b "$f" | grep -c 'Second text.')"
done
$P/scripts/daemon/mimedefang.sh stop; echo "stop $?"
rc=0; $P/scripts/daemon/mimedefang.sh status || rc=$?; echo "status after $rc"
[ -e /run/brevant_server_node/mimedefang.sock ] || echo socket_removed
$P/scripts/daemon/mimedefang.sh reload; echo "reload while stopped $?"
rc=0; $P/scripts/daemon/mimedefang.sh Start 2>/dev/null || rc=$?; echo "usage $rc"
postfix -c $P/etc/postfix stop >/dev/null 2>&1
)SH");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err << AllLogged(r);
  EXPECT_THAT(r.out, HasSubstr("status before 3\n"
                               "start 0\n"
                               "mimedefang is running\nstatus 0\n"
                               "reload 0\n"
                               "postfix=up\n"
                               "refused alice@example.com 451\n"
                               "refused alice@example.com 554\n"
                               "sent alice@example.com\n"
                               "sent carol@other.org\n"
                               ".eml\n.rec\n"
                               "record 0\n"
                               "outbox now: 0\n"
                               "1|<alice.example.com@client.example.net>|alice@example.com|bob@example.org|"
                               "It's the report|Eicar-Test-Signature.UNOFFICIAL\n"
                               "in quarantine root 600\n"
                               "quarantined_message_whole\n"
                               "root 700\n"
                               "alice@example.com disclaimers: 2\n"
                               "carol@other.org disclaimers: 0\n"
                               "settings root 644\n"
                               "sent alice@example.com\n"
                               "second text: 2\n"
                               "stop 0\n"
                               "mimedefang is stopped\nstatus after 3\n"
                               "socket_removed\n"
                               "reload while stopped 0\n"
                               "usage 2\n"));
  EXPECT_THAT(AllLogged(r), HasSubstr("virus scan failed: cannot connect to clamd at "
                                      "/run/brevant_server_node/clamav/clamd.ctl"));
  EXPECT_THAT(AllLogged(r), HasSubstr("virus Eicar-Test-Signature.UNOFFICIAL found in message "
                                      "<alice.example.com@client.example.net> from <alice@example.com>"));
}

// The recorder files what the filter (defang) left in the outbox, reading
// it with defang's ids alone: a record that is a link to a root-only file,
// one without its message, one without a time, one with a name the filter
// never gives are left where they are and logged; nothing of theirs reaches
// the database or the quarantine. A failed insert keeps the entry, and the
// recorder that start runs files it later.
TEST_F(AntiVirusNodeTest, RecorderFilesOnlyWhatDefangCouldRead) {
  w_.WriteFile("/var/packages/Brevant-Server/etc/root-only", "not for defang\n", 0600);
  RunResult r = Scenario(R"SH(
D=/var/packages/Brevant-Server/etc/virus_quarantine.db
O=$P/var/spool/virus_outbox
install -d -o defang -g defang -m 0700 $O
as_defang() { setpriv --reuid=defang --regid=defang --clear-groups -- "$@"; }
# entry NAME TIME: a record of NAME (and its message unless TIME is "-")
entry() {
  [ "$2" = - ] || as_defang sh -c "printf 'Subject: %s\n\nbody\n' '$1' >'$O/$1.eml'"
  t=$2; [ "$t" = - ] && t=1700000000
  as_defang sh -c "printf '%s\n20231114\n<%s@x>\nalice@example.com\nbob@example.org\nsubject %s\nTest.Virus\n' '$t' '$1' '$1' >'$O/$1.rec'"
}
entry ok1 1700000000
entry noeml -
entry badtime yesterday
entry "bad name" 1700000000
entry linkrec 1700000000; as_defang ln -sf /var/packages/Brevant-Server/etc/root-only $O/linkrec.rec
rc=0; $P/scripts/daemon/mimedefang.sh record || rc=$?; echo "record $rc"
sqlite3 $D "SELECT message_id, subject, virus FROM virus_quarantine_table"
ls $O; echo "quarantined: $(ls $P/var/quarantine/virus | wc -l)"
# The database cannot be opened: the entry stays, no copy is kept.
mv $D $D.keep; mkdir $D
entry ok2 1700000001
rc=0; $P/scripts/daemon/mimedefang.sh record || rc=$?; echo "record $rc"
ls $O | grep ok2; echo "quarantined: $(ls $P/var/quarantine/virus | wc -l)"
rmdir $D; mv $D.keep $D
export MIMEDEFANG_RECORD_INTERVAL=1
$P/scripts/daemon/mimedefang.sh start
wait_until '[ "$(sqlite3 $D "SELECT count(*) FROM virus_quarantine_table")" = 2 ]' && echo ok2_filed_by_the_recorder
$P/scripts/daemon/mimedefang.sh stop
)SH");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err << AllLogged(r);
  EXPECT_THAT(r.out, HasSubstr("record 1\n"
                               "<ok1@x>|subject ok1|Test.Virus\n"
                               "bad name.eml\nbad name.rec\nbadtime.eml\nbadtime.rec\nlinkrec.eml\nlinkrec.rec\nnoeml.rec\n"
                               "quarantined: 1\n"
                               "record 1\n"
                               "ok2.eml\nok2.rec\n"
                               "quarantined: 1\n"
                               "ok2_filed_by_the_recorder\n"));
  std::vector<std::string> refused;
  for (const std::string& line : Logged(r, "mimedefang.sh")) {
    if (line.find("left alone") != std::string::npos || line.find("cannot") != std::string::npos ||
        line.find("failed") != std::string::npos)
      refused.push_back(line);
  }
  const std::string outbox = std::string(kTarget) + "/var/spool/virus_outbox";
  EXPECT_THAT(refused, ::testing::IsSupersetOf(std::vector<std::string>{
                           "outbox entry bad name has a foreign name, left alone",
                           outbox + "/badtime.rec holds no record, left alone",
                           "cannot read " + outbox + "/linkrec.rec",
                           "cannot copy " + outbox + "/noeml.eml into the quarantine",
                           "orva_virus_record failed for ok2, kept for the next round",
                       }));
}

}  // namespace
