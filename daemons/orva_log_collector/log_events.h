// What the collector makes of the servers' log lines: mail events (one per
// recipient whose delivery reached a result) and security events (logins and
// failed authentications), each a JSON object with the members the log
// importer reads (orva_log_import -t mail / -t security).
//
// Mail event members: "MESSID" (Message-ID as Postfix logs it, "<...>"),
// "QUEID" (Postfix queue id; empty for mail refused before it got one),
// "TIMESTAMP" (time of the result line), "SENDER", "RECEIVER" (final
// recipient), "SIZE" (bytes, from the queue manager), "STATUS" (below),
// "HOST" (the node's host name from the line), "SUBJECT" (from the
// header_checks WARN line "warning: header Subject: ..."), "ORIMAILTO" (the
// recipient as first addressed: orig_to, or the recipient itself).
//
// Status codes:
//   0 sent        delivered (status=sent)
//   1 deferred    the first deferral of a recipient (status=deferred); its
//                 final result later gives a row of its own
//   2 bounced     status=bounced or status=expired: returned to the sender
//   3 rejected    refused by smtpd (NOQUEUE: reject) or by cleanup
//                 (reject, milter-reject) for another reason than a virus
//   4 quarantined held (hold, milter-hold), discarded (discard,
//                 milter-discard) or refused as a virus (a reject whose
//                 text names a virus)
//
// Security event members: "MailTimeStamp", "from" (the client address),
// "type" ("login" or "auth_failed"), "event" (service, user and method as
// logged, e.g. "imap: user=<alice>, method=PLAIN"), "HOST", "SUBJECT"
// (always empty).
#pragma once

#include <json/json.h>

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "daemons/orva_log_collector/syslog_line.h"

enum MailStatus {
  kMailSent = 0,
  kMailDeferred = 1,
  kMailBounced = 2,
  kMailRejected = 3,
  kMailQuarantined = 4,
};

struct LogEvents {
  std::vector<Json::Value> mail;
  std::vector<Json::Value> security;
};

// Follows Postfix's messages by queue id from their first line to their
// "removed" line and turns the result lines into mail events.
class PostfixTracker {
 public:
  // One Postfix line (parsed by ParseSyslogLine); adds the events it
  // completes to events. Lines of no interest add nothing.
  void Feed(const SyslogLine& line, LogEvents* events);
  // Forgets messages that no line named for max_age seconds before now
  // (their "removed" line was missed).
  void Expire(time_t now, time_t max_age);
  // The open messages, to carry them over a restart, and back.
  Json::Value Save() const;
  void Load(const Json::Value& saved);
  size_t OpenCount() const { return open_.size(); }

 private:
  struct Message {
    std::string message_id, sender, subject;
    long long size = 0;
    time_t last_seen = 0;
    std::set<std::string> deferred;  // recipients whose deferral is logged
  };
  void Result(const SyslogLine& line, const std::string& queue_id, const std::string& text,
              LogEvents* events);
  void Refusal(const SyslogLine& line, const std::string& queue_id, const std::string& kind,
               const std::string& text, LogEvents* events);
  Json::Value MailEvent(const SyslogLine& line, const std::string& queue_id, const Message& message,
                        const std::string& to, const std::string& orig_to, int status) const;

  std::map<std::string, Message> open_;
};

// The security event of one Dovecot line (parsed by ParseDovecotLine), with
// host as its host name. False when the line is none.
bool DovecotSecurityEvent(const SyslogLine& line, const std::string& host, Json::Value* event);

// The value of "key=<...>" in text ("" when absent); key includes the "=".
std::string AngleValue(const std::string& text, const std::string& key);
// The value of "key=..." up to the next ", " or ";" or blank ("" when absent).
std::string PlainValue(const std::string& text, const std::string& key);
