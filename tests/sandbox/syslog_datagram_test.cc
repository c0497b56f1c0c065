/*
 * Table-driven check of ParseSyslogDatagram. Each case gives a raw datagram with its expected
 * priority, ident and message, and the raw field must equal the input.
 */
#include "tests/sandbox/syslog_datagram.h"

#include <gtest/gtest.h>

namespace orva {
namespace sandbox {
namespace {

struct DatagramCase {
  std::string datagram;
  int priority;
  std::string ident;
  std::string message;
};

TEST(SyslogDatagramTest, SplitsPriorityIdentityAndMessage) {
  // The cases cover a message with its own colons (only the first ": " splits), a space-padded day
  // with a pid, a trailing newline, a line with no identity, one with no priority, and a malformed
  // priority that stays inside the ident.
  const DatagramCase cases[] = {
      {"<35>Dec 16 07:08:36 orva_maild: orva_maild:12 ERROR: ENTERCriticalSection", 35, "orva_maild",
       "orva_maild:12 ERROR: ENTERCriticalSection"},
      {"<22>Jan  5 01:02:03 orva_notify[77]: sent: tag", 22, "orva_notify", "sent: tag"},
      {"<34>probe: no time stamp\n", 34, "probe", "no time stamp"},
      {"<13>Dec 16 07:08:36 a message without identity", 13, "", "a message without identity"},
      {"probe: no priority", -1, "probe", "no priority"},
      {"<x>probe: bad priority", -1, "<x>probe", "bad priority"},
  };
  for (const DatagramCase& c : cases) {
    // Labels any failure with the datagram that caused it, since all cases share one test.
    SCOPED_TRACE(c.datagram);
    SyslogLine line = ParseSyslogDatagram(c.datagram);
    EXPECT_EQ(line.priority, c.priority);
    EXPECT_EQ(line.ident, c.ident);
    EXPECT_EQ(line.message, c.message);
    EXPECT_EQ(line.raw, c.datagram);
  }
}

}  // namespace
}  // namespace sandbox
}  // namespace orva
