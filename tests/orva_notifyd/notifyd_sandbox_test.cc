// Black-box tests of orva_notifyd: the real daemon in a sandbox world, driven
// through its socket and signals from a scenario script.
#include <gdbm.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/orva_notifyd/notifyd_world.h"

namespace notifyd_test {
namespace {

using orva::sandbox::RunResult;
using ::testing::ElementsAre;

// 2025-03-19 08:00:00 UTC, the faked clock's start.
constexpr long long kDayOne = 1742371200;

// Writes the notifier's store as a daemon that ran before left it: each text
// with the time it was last notified, the file the service account's.
int SeedStore(NotifydWorld& w, const std::vector<std::pair<std::string, long long>>& records) {
  const std::string path = w.world().Path(kStore);
  GDBM_FILE store = gdbm_open(path.c_str(), 0, GDBM_NEWDB, 0644, nullptr);
  if (!store) return -1;
  for (const auto& [text, time] : records) {
    int64_t last = time;
    datum key{const_cast<char*>(text.data()), static_cast<int>(text.size())};
    datum value{reinterpret_cast<char*>(&last), static_cast<int>(sizeof last)};
    if (gdbm_store(store, key, value, GDBM_REPLACE) != 0) {
      gdbm_close(store);
      return -1;
    }
  }
  gdbm_close(store);
  return w.world().Chown(kStore, orva::sandbox::kServiceUid, orva::sandbox::kServiceGid);
}

class NotifydTest : public ::testing::Test {
 protected:
  NotifydWorld w_;
};

TEST_F(NotifydTest, NotifiesEachTextOncePerDay) {
  RunResult r = w_.Scenario(R"SH(
echo '2025-03-19 08:00:00' > /tmp/faketime
start_faked
$C send quota/alice quota/alice quota/alan flow/alice
echo '2025-03-20 07:59:59' > /tmp/faketime
$C send quota/alice flow/alice
echo "within_day $(notified)"
echo '2025-03-20 08:00:00' > /tmp/faketime
$C send quota/alice
stop
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  auto values = NotifydWorld::Values(r.out);
  EXPECT_EQ(values["within_day"], "3");
  auto n = w_.Notifications();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].tag, kQuotaTag);
  EXPECT_EQ(n[0].sender, "Alice Liddell");  // the first GECOS field
  EXPECT_EQ(n[0].text, "Sender Alice Liddell went over the sending quota.");
  EXPECT_EQ(n[0].time, kDayOne);
  EXPECT_EQ(n[1].tag, kQuotaTag);
  EXPECT_EQ(n[1].sender, "Alan Turing");
  EXPECT_EQ(n[2].tag, kFlowTag);
  EXPECT_EQ(n[2].text, "Sender Alice Liddell went over the flow limit.");
  EXPECT_EQ(n[3].tag, kQuotaTag);
  EXPECT_EQ(n[3].sender, "Alice Liddell");
  EXPECT_EQ(n[3].time, kDayOne + 86400);
  EXPECT_TRUE(NotifydWorld::Errors(r).empty());
}

TEST_F(NotifydTest, RunsAsTheServiceAccountWithItsFiles) {
  RunResult r = w_.Scenario(R"SH(
start
p=$(dpid)
echo "uid $(grep '^Uid:' /proc/$p/status | cut -f2-4 | tr '\t' ' ')"
echo "gid $(grep '^Gid:' /proc/$p/status | cut -f2-4 | tr '\t' ' ')"
echo "pidfile $(stat -c '%a %u' $PIDFILE) $(cat $PIDFILE)"
echo "socket $(stat -c '%F %a %u' $SOCK)"
echo "store $(stat -c '%a %u' $STORE)"
$C send quota/alice
echo "log_owner $(stat -c '%u' $LOG)"
stop
for f in $PIDFILE $SOCK $STORE; do [ -e $f ] && echo "left $f"; done
true
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  auto v = NotifydWorld::Values(r.out);
  // Real and saved ids stay root; the effective ones are the account's.
  EXPECT_EQ(v["uid"], "0 1024 0");
  EXPECT_EQ(v["gid"], "0 1024 0");
  EXPECT_EQ(v["pidfile"].substr(0, 9), "644 1024 ");
  EXPECT_EQ(v["socket"], "socket 777 1024");
  EXPECT_EQ(v["store"], "644 1024");
  EXPECT_EQ(v["log_owner"], "0");  // the notification was sent with root's ids
  EXPECT_EQ(r.out.find("left "), std::string::npos) << r.out;
  EXPECT_EQ(w_.Notifications().size(), 1u);
}

TEST_F(NotifydTest, SighupForgetsEveryEvent) {
  RunResult r = w_.Scenario(R"SH(
start
$C send quota/alice flow/bob
kill -HUP $(dpid)
sleep 0.5
$C dump $STORE | wc -l | sed 's/^/records_after_hup /'
$C send quota/alice quota/alice
stop
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(NotifydWorld::Values(r.out)["records_after_hup"], "0");
  auto n = w_.Notifications();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[2].tag, kQuotaTag);
  EXPECT_EQ(n[2].sender, "Alice Liddell");
}

TEST_F(NotifydTest, MalformedMessagesAreRememberedButNeverNotifiedNorLogged) {
  // The store of a daemon that was killed is reopened and used.
  RunResult r = w_.Scenario(R"SH(
start
$C send quota /alice quota/ quota/alice
p=$(dpid); kill -KILL $p; wait_gone $p >/dev/null
$C dump $STORE | sort | cut -f1 | sed 's/^/key /' | tr '\n' '|'; echo
start
$C send quota/alice quota /alice
echo "records $($C dump $STORE | wc -l)"
stop
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("key /alice|key quota|key quota/|key quota/alice|"), std::string::npos) << r.out;
  EXPECT_EQ(NotifydWorld::Values(r.out)["records"], "4");
  auto n = w_.Notifications();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].sender, "Alice Liddell");
  EXPECT_TRUE(NotifydWorld::Errors(r).empty());
}

// A NUL byte would cut the sender's name short for the user lookup, so
// that each "quota/alice\0<n>" were a new text for alice: such a message is
// malformed and notifies nothing.
TEST_F(NotifydTest, AMessageWithANulByteIsMalformed) {
  for (int i = 1; i <= 3; ++i) {
    w_.world().WriteFile("/tmp/m" + std::to_string(i), std::string("quota/alice\0", 12) + std::to_string(i));
  }
  RunResult r = w_.Scenario(R"SH(
start
$C send @/tmp/m1 @/tmp/m2 @/tmp/m3
echo "after_nul $(notified)"
$C send quota/alice
stop
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(NotifydWorld::Values(r.out)["after_nul"], "0");
  auto n = w_.Notifications();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].sender, "Alice Liddell");
}

// A send that failed (the notification service away: here the log cannot be
// written) is not remembered, so the next report of the event notifies.
TEST_F(NotifydTest, AFailedSendDoesNotSilenceTheEvent) {
  RunResult r = w_.Scenario(R"SH(
start
mkdir $LOG
$C send quota/alice
rmdir $LOG
$C send quota/alice quota/alice
stop
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(w_.Notifications().size(), 1u);
  EXPECT_THAT(NotifydWorld::Errors(r), ElementsAre("send notify fail"));
}

// The store of notified texts is capped at 10,000 records: at the cap, the
// records older than a day go first; when all are of the last day, the store
// is emptied (and says so) rather than growing without bound.
TEST_F(NotifydTest, AFullStoreDropsOldRecordsOrIsEmptied) {
  struct Case {
    const char* what;
    bool filler_is_fresh;  // the 9,998 other records are of the last day
    const char* flow_alan;  // notifications of flow/alan, remembered from a minute ago
    const char* notified;
    bool emptied;
  } cases[] = {
      {"old records make room", false, "0", "1", false},
      {"all of the last day", true, "1", "2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NotifydWorld w;
    const long long fresh = kDayOne - 60, old = kDayOne - 2 * 86400;
    std::vector<std::pair<std::string, long long>> records = {{"flow/alan", fresh}, {"quota/bob", fresh}};
    for (int i = static_cast<int>(records.size()); i < 10000; ++i) {
      records.push_back({"quota/u" + std::to_string(i), c.filler_is_fresh ? fresh : old});
    }
    ASSERT_EQ(SeedStore(w, records), 0);
    RunResult r = w.Scenario(R"SH(
echo '2025-03-19 08:00:00' > /tmp/faketime
start_faked
$C send quota/alice flow/alan
echo "flow_alan $(grep -c 'Alan Turing' $LOG)"
$C send quota/alice
echo "notified $(notified)"
stop
)SH");
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    auto v = NotifydWorld::Values(r.out);
    // quota/alice once; flow/alan again only when the store was emptied.
    EXPECT_EQ(v["flow_alan"], c.flow_alan);
    EXPECT_EQ(v["notified"], c.notified);
    std::vector<std::string> errors = NotifydWorld::Errors(r);
    if (c.emptied) {
      EXPECT_THAT(errors, ElementsAre("notifier store holds 10000 records of the last day, emptied"));
    } else {
      EXPECT_TRUE(errors.empty()) << errors[0];
    }
  }
}

// A client that trickles a byte a second is cut off after the connection's
// deadline (5 s) instead of holding every other sender, and SIGTERM is acted
// on while one trickles.
TEST_F(NotifydTest, ATricklingClientHoldsNobodyLong) {
  RunResult r = w_.Scenario(R"SH(
start
$C trickle 30 > /tmp/trickle.out & tr=$!
for i in $(seq 100); do grep -q connected /tmp/trickle.out && break; sleep 0.05; done
$C send quota/alice
wait $tr
sed -n 's/^closed after /cut_after /p' /tmp/trickle.out
echo "notified $(notified)"
$C trickle 30 > /tmp/trickle2.out & tr=$!
for i in $(seq 100); do grep -q connected /tmp/trickle2.out && break; sleep 0.05; done
stop
kill $tr 2>/dev/null
true
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  auto v = NotifydWorld::Values(r.out);
  ASSERT_FALSE(v["cut_after"].empty()) << r.out;
  EXPECT_LE(std::stoi(v["cut_after"]), 7);
  EXPECT_EQ(v["notified"], "1");
  ASSERT_FALSE(v["gone"].empty()) << r.out;
  EXPECT_LT(std::stoi(v["gone"]), 30) << "tenths of a second until SIGTERM ended it";
}

TEST_F(NotifydTest, UnknownKindAndUnknownSenderAreLoggedOnce) {
  RunResult r = w_.Scenario(R"SH(
start
$C send spam/alice quota/ghost spam/alice quota/ghost
$C dump $STORE | cut -f1 | sort | tr '\n' '|'; echo
stop
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("quota/ghost|spam/alice|"), std::string::npos) << r.out;
  EXPECT_TRUE(w_.Notifications().empty());
  EXPECT_THAT(NotifydWorld::Errors(r),
              ElementsAre("send notify fail", "failed to get real username of user [quota/ghost]"));
}

TEST_F(NotifydTest, ReadsAtMost1023BytesAsOneMessage) {
  const std::string first = "quota/" + std::string(1017, 'x');
  w_.world().WriteFile("/tmp/message", first + "Z");  // 1024 bytes in one write
  RunResult r = w_.Scenario(R"SH(
start
$C send @/tmp/message
$C dump $STORE | cut -f1 | awk '{ print "key_length", length($0) }'
$C dump $STORE | cut -f1 | grep -x Z | sed 's/^/last_piece /'
stop
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("key_length 1023\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("last_piece Z\n"), std::string::npos) << r.out;
  EXPECT_THAT(NotifydWorld::Errors(r), ElementsAre("failed to get real username of user [" + first + "]"));
}

TEST_F(NotifydTest, TwoWritesOnOneConnectionAreTwoEvents) {
  RunResult r = w_.Scenario(R"SH(
start
$C pieces $LOG quota/alice quota/bob
$C dump $STORE | cut -f1 | sort | tr '\n' '|'; echo
stop
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("quota/alice|quota/bob|"), std::string::npos) << r.out;
  auto n = w_.Notifications();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].sender, "Alice Liddell");
  EXPECT_EQ(n[1].sender, "Bob Builder");
}

TEST_F(NotifydTest, StopSignalsEndItAndRemoveItsFiles) {
  for (const char* signal : {"TERM", "INT"}) {
    SCOPED_TRACE(signal);
    RunResult r = w_.Scenario(std::string(R"SH(
start
sleep 1
p=$(dpid); kill -)SH") + signal + R"SH( $p; wait_gone $p
for f in $PIDFILE $SOCK $STORE; do [ -e $f ] && echo "left $f"; done
true
)SH");
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    auto v = NotifydWorld::Values(r.out);
    ASSERT_EQ(v.count("gone"), 1u) << r.out;
    // The wait in the loop is interrupted by the signal: no 10 s wait.
    EXPECT_LE(std::stoi(v["gone"]), 100) << r.out;
    EXPECT_EQ(r.out.find("left "), std::string::npos) << r.out;
    EXPECT_TRUE(NotifydWorld::Errors(r).empty());
  }
}

TEST_F(NotifydTest, SecondInstanceExits255AndLeavesTheFirstAlone) {
  RunResult r = w_.Scenario(R"SH(
start
before="$(cat $PIDFILE) $(stat -c %i $SOCK) $(stat -c %i $STORE)"
$C send quota/alice
set +e; $D; echo "second_status $?"; set -e
after="$(cat $PIDFILE) $(stat -c %i $SOCK) $(stat -c %i $STORE)"
[ "$before" = "$after" ] && echo "first_untouched yes"
$C send quota/alice flow/alice
stop
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  auto v = NotifydWorld::Values(r.out);
  EXPECT_EQ(v["second_status"], "255");
  EXPECT_EQ(v["first_untouched"], "yes");
  // The first still remembers quota/alice and serves new events.
  auto n = w_.Notifications();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[1].tag, kFlowTag);
  EXPECT_THAT(NotifydWorld::Errors(r), ElementsAre("daemonize fail"));
}

TEST_F(NotifydTest, MissingStoreFolderFailsAndCleansUp) {
  RunResult r = w_.Scenario(R"SH(
rm -rf /tmp/brevant_server
s=0; $D || s=$?; echo "start $s"
[ -e $PIDFILE ] && echo "pidfile_left yes"
true
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // The start reports that no daemon serves, once the daemon has cleaned up.
  EXPECT_EQ(NotifydWorld::Values(r.out)["start"], "255");
  EXPECT_EQ(r.out.find("pidfile_left"), std::string::npos);
  EXPECT_THAT(NotifydWorld::Errors(r), ElementsAre("notifier db open fail: No such file or directory"));
}

TEST_F(NotifydTest, StoreThatCannotBeMadeAgainAfterSighupStopsTheDaemon) {
  // The store's path taken by a folder: the reset cannot reopen it.
  RunResult r = w_.Scenario(R"SH(
start
p=$(dpid)
rm -f $STORE; mkdir $STORE
kill -HUP $p; wait_gone $p
for f in $PIDFILE $SOCK; do [ -e $f ] && echo "left $f"; done
true
)SH");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  auto v = NotifydWorld::Values(r.out);
  ASSERT_EQ(v.count("gone"), 1u) << r.out;
  EXPECT_EQ(r.out.find("left "), std::string::npos) << r.out;
  EXPECT_THAT(NotifydWorld::Errors(r), ElementsAre("notifier db open fail: Is a directory"));
}

TEST_F(NotifydTest, UnknownServiceAccountExits255) {
  w_.world().WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  RunResult r = w_.world().Run(std::string(orva::sandbox::kBinDir) + "/orva_notifyd");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_FALSE(w_.world().Exists(kPidFile));
  EXPECT_FALSE(w_.world().Exists(kSocket));
  // Silent: the exit status alone says it.
  EXPECT_TRUE(r.syslog.empty()) << r.syslog[0].message;
}

}  // namespace
}  // namespace notifyd_test
