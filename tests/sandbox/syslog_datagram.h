// One system-log line as a sandboxed program sent it to /dev/log.
#pragma once

#include <string>

namespace orva {
namespace sandbox {

struct SyslogLine {
  int priority = -1;    // facility * 8 + level, e.g. 35 for auth.err; -1 if absent
  std::string ident;    // the sender's identity (program name), pid removed
  std::string message;  // the text after "ident: "
  std::string raw;      // the datagram as received
};

// Parses "<PRI>Mmm dd hh:mm:ss ident[pid]: message" (the C library's form;
// the time stamp and the pid are optional). A datagram of another form keeps
// its whole text after the priority as the message.
SyslogLine ParseSyslogDatagram(const std::string& datagram);

}  // namespace sandbox
}  // namespace orva
