// orva_maild's SIGHUP delay on the real clock, so that the faketime speed-up
// of the other tests never hides a fault of the timers.
#include <gtest/gtest.h>

#include "tests/maild/maild_fixture.h"

namespace orva {
namespace sandbox {
namespace {

using MaildRealTime = MaildWorld;

TEST_F(MaildRealTime, SighupsTenSecondsApartGiveOneRegenerationThirtySecondsAfterTheLast) {
  RunResult result = Scenario(R"SH(
start_maild
kill -HUP $(cat $P); sleep 10
kill -HUP $(cat $P); sleep 10
kill -HUP $(cat $P); sleep 27
echo "at47=$(calls orva_user_policy)"
sleep 6
echo "at53=$(calls orva_user_policy)"
stop_maild
)SH", "", 120);
  EXPECT_EQ(Value(result, "start"), "0");
  EXPECT_EQ(Value(result, "at47"), "0");
  EXPECT_EQ(Value(result, "at53"), "1");
  EXPECT_EQ(Value(result, "stopped"), "yes");
}

}  // namespace
}  // namespace sandbox
}  // namespace orva
