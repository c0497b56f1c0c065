// Slow black-box tests of orva_notifyd: the receive time-out of a silent
// client and a bounded load over the loopback socket.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "tests/orva_notifyd/notifyd_world.h"

namespace notifyd_test {
namespace {

using orva::sandbox::RunResult;

TEST(NotifydSlowTest, SilentClientIsDroppedAfterTheReceiveTimeout) {
  NotifydWorld w;
  RunResult r = w.Scenario(R"SH(
start
$C silent 40 > /tmp/silent.out &
silent=$!
for i in $(seq 100); do grep -q connected /tmp/silent.out && break; sleep 0.05; done
$C send quota/alice
alive $silent && echo "silent_still_connected yes"
echo "notified $(notified)"
kill $silent
stop
)SH", 90);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  auto v = NotifydWorld::Values(r.out);
  EXPECT_EQ(v["silent_still_connected"], "yes");
  EXPECT_EQ(v["notified"], "1");
  EXPECT_TRUE(NotifydWorld::Errors(r).empty());
}

// 10,000 connections from 8 clients: valid events over 50 users (each sent
// about 80 times), empty, oversized and binary messages, and two clients that
// connect and then neither write nor close.
TEST(NotifydSlowTest, LoadNotifiesEachEventOnceWithFlatMemory) {
  NotifydWorld w;
  constexpr int kUsers = 50;
  for (int u = 0; u < kUsers; ++u) w.world().AddUser("u" + std::to_string(u), 2000 + u, 100, "User " + std::to_string(u));
  RunResult r = w.Scenario(R"SH(
start
p=$(dpid)
$C load 8 10000 50 2 $p
alive $p && echo "serving yes"
$C send quota/alice
echo "notified_after $(notified)"
stop
)SH", 240);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  auto v = NotifydWorld::Values(r.out);
  EXPECT_EQ(v["serving"], "yes");
  EXPECT_EQ(v["notified_after"], std::to_string(2 * kUsers + 1));
  const long warm = std::stol(v["rss_warm"]);
  EXPECT_GT(warm, 0);
#ifndef ORVA_SANITIZE
  const long end = std::stol(v["rss_end"]);
  // AddressSanitizer keeps freed memory in quarantine, so resident memory
  // only says something about leaks in a plain build.
  EXPECT_LE(end - warm, 256) << "resident memory grew from " << warm << " kB to " << end << " kB";
#endif

  std::set<std::pair<std::string, std::string>> seen;
  auto n = w.Notifications();
  ASSERT_EQ(n.size(), 2u * kUsers + 1);
  for (size_t i = 0; i + 1 < n.size(); ++i) {
    EXPECT_TRUE(seen.insert({n[i].tag, n[i].sender}).second) << "notified twice: " << n[i].tag << " " << n[i].sender;
  }
  for (int u = 0; u < kUsers; ++u) {
    const std::string name = "User " + std::to_string(u);
    EXPECT_EQ(seen.count({kQuotaTag, name}), 1u) << name;
    EXPECT_EQ(seen.count({kFlowTag, name}), 1u) << name;
  }
  // The oversized and binary messages name no user: logged, never notified.
  for (const std::string& e : NotifydWorld::Errors(r)) {
    EXPECT_EQ(e.compare(0, 37, "failed to get real username of user ["), 0) << e;
  }
}

}  // namespace
}  // namespace notifyd_test
