/*
 * Turns parsed syslog lines into JSON mail and security events. PostfixTracker::Feed sorts each
 * line by its text. SASL failures and NOQUEUE refusals are handled at once, while lines that start
 * with a queue id are kept in open_ under that id. There the message id, subject, sender and size
 * build up until a to= result line or a refusal emits an event through MailEvent. A "removed"
 * line, a refusal that is not a hold, or Expire drops the entry, and Save and Load carry open_
 * over a restart as a JSON object keyed by queue id. DovecotSecurityEvent stands apart and shares
 * no state.
 */
#include "daemons/orva_log_collector/log_events.h"

#include <strings.h>

#include <cctype>

namespace {

// When text is shorter than prefix, compare stops at text's end and the result is unequal, not an
// overrun.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// "ID: rest" where ID is a Postfix queue id: letters and digits, short ids
// upper-case hexadecimal, long ids mixed case. Words such as "warning" or
// "statistics" (all lower case) are none.
bool SplitQueueId(const std::string& message, std::string* id, std::string* rest) {
  size_t colon = message.find(": ");
  // The id must be 5 to 20 characters long. For example, in "4F9D81C0A2B: removed" the colon is at
  // 11.
  if (colon == std::string::npos || colon < 5 || colon > 20) return false;
  bool lower_only = true;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = message[i];
    if (!isalnum(c)) return false;
    if (!islower(c)) lower_only = false;
  }
  // Digits also clear lower_only, so the only ids refused here are those made of lower-case
  // letters alone.
  if (lower_only) return false;
  *id = message.substr(0, colon);
  *rest = message.substr(colon + 2);
  return true;
}

// The address inside the last "[...]" before end ("unknown[192.0.2.1]").
std::string ClientAddress(const std::string& text, size_t end) {
  // rfind looks at or before end. With end at ": SASL " or at the first comma of a client= line,
  // it finds the bracket that closes the client's address. Without brackets the result is "".
  size_t close = text.rfind(']', end);
  if (close == std::string::npos) return "";
  size_t open = text.rfind('[', close);
  if (open == std::string::npos) return "";
  return text.substr(open + 1, close - open - 1);
}

bool MentionsVirus(const std::string& text) {
  // The check i + 5 <= size keeps each five-byte case-insensitive compare inside the string. Text
  // shorter than 5 bytes is never compared.
  for (size_t i = 0; i + 5 <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, "virus", 5) == 0) return true;
  }
  return false;
}

Json::Value SecurityEvent(time_t time, const std::string& from, const char* type,
                          const std::string& event, const std::string& host) {
  Json::Value value(Json::objectValue);
  value["MailTimeStamp"] = static_cast<Json::Int>(time);
  value["from"] = from;
  value["type"] = type;
  value["event"] = event;
  value["HOST"] = host;
  value["SUBJECT"] = "";
  return value;
}

// "user=<alice>, method=PLAIN" from what the line names.
std::string UserAndMethod(const std::string& text, const char* user_key, const char* method_key) {
  // The user is always wrapped in angle brackets, even when empty. ", method=..." is added only
  // when a method is found, so "user=<alice>, method=PLAIN, rip=..." gives "user=<alice>,
  // method=PLAIN".
  std::string event = "user=<" + AngleValue(text, user_key) + ">";
  std::string method = PlainValue(text, method_key);
  if (!method.empty()) event += ", method=" + method;
  return event;
}

}  // namespace

std::string AngleValue(const std::string& text, const std::string& key) {
  // The first occurrence of key followed by "<" wins. With no closing ">" the result is "".
  size_t start = text.find(key + "<");
  if (start == std::string::npos) return "";
  start += key.size() + 1;
  size_t end = text.find('>', start);
  if (end == std::string::npos) return "";
  return text.substr(start, end - start);
}

std::string PlainValue(const std::string& text, const std::string& key) {
  size_t start = 0;
  // The key at the start of the text or after a blank or a comma.
  while ((start = text.find(key, start)) != std::string::npos) {
    // The check on the byte before the match stops a key from matching the tail of a longer one.
    // For example, "method=" is not found inside "sasl_method=".
    if (start == 0 || text[start - 1] == ' ' || text[start - 1] == ',') break;
    start += key.size();
  }
  if (start == std::string::npos) return "";
  start += key.size();
  // The value ends at the first comma, blank or semicolon. "status=sent (250 ...)" gives "sent"
  // and "size=612, nrcpt=2" gives "612". With none of them it runs to the end.
  size_t end = text.find_first_of(", ;", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void PostfixTracker::Feed(const SyslogLine& line, LogEvents* events) {
  const std::string& text = line.message;
  // The client address is the bracket just before ": SASL ", and the event text runs from "SASL"
  // to the end of the line. The early return keeps this line from going on to the checks below.
  if (StartsWith(text, "warning: ") && text.find(": SASL ") != std::string::npos &&
      text.find(" authentication failed") != std::string::npos) {
    size_t sasl = text.find(": SASL ");
    events->security.push_back(SecurityEvent(line.time, ClientAddress(text, sasl), "auth_failed",
                                             "smtp: " + text.substr(sasl + 2), line.host));
    return;
  }
  if (StartsWith(text, "NOQUEUE: ")) {
    // 9 is the length of "NOQUEUE: ". The text before the next ": " is the kind, for example
    // "reject", and the queue id stays empty because the mail never got one.
    std::string rest = text.substr(9);
    size_t colon = rest.find(": ");
    if (colon != std::string::npos) Refusal(line, "", rest.substr(0, colon), rest.substr(colon + 2), events);
    return;
  }
  std::string queue_id, rest;
  if (!SplitQueueId(text, &queue_id, &rest)) return;
  if (rest == "removed") {
    // A later line with the same id starts a fresh entry.
    open_.erase(queue_id);
    return;
  }
  // operator[] creates an entry for the first line of any id, so an id that is never removed stays
  // until Expire.
  Message& message = open_[queue_id];
  message.last_seen = line.time;
  if (StartsWith(rest, "message-id=")) {
    // 11 is the length of "message-id=". The value keeps its angle brackets.
    message.message_id = rest.substr(11);
  } else if (StartsWith(rest, "warning: header Subject: ")) {
    // 25 is the length of "warning: header Subject: ". The subject is cut at the last " from "
    // before the last "; from=<". So "Report from the team from host[...]; from=<...>" keeps
    // "Report from the team". Without "; from=<" the whole rest is kept.
    std::string subject = rest.substr(25);
    size_t envelope = subject.rfind("; from=<");
    size_t client = envelope == std::string::npos ? std::string::npos : subject.rfind(" from ", envelope);
    message.subject = subject.substr(0, client);
  } else if (StartsWith(rest, "from=<")) {
    message.sender = AngleValue(rest, "from=");
    std::string size = PlainValue(rest, "size=");
    // atoll gives 0 for a value that does not start with digits.
    if (!size.empty()) message.size = atoll(size.c_str());
    if (PlainValue(rest, "status=") == "expired") {
      // Returned to the sender: every recipient still waiting bounced.
      for (const std::string& to : message.deferred) {
        events->mail.push_back(MailEvent(line, queue_id, message, to, to, kMailBounced));
      }
      message.deferred.clear();
    }
  } else if (StartsWith(rest, "to=<")) {
    Result(line, queue_id, rest, events);
  } else if (StartsWith(rest, "client=")) {
    // Only authenticated sessions log sasl_username. The address is taken from the bracket before
    // the first comma, that is, inside "client=host[...]".
    std::string user = PlainValue(rest, "sasl_username=");
    if (!user.empty()) {
      events->security.push_back(SecurityEvent(line.time, ClientAddress(rest, rest.find(',')), "login",
                                               "smtp: " + ("user=<" + user + ">, method=") +
                                                   PlainValue(rest, "sasl_method="),
                                               line.host));
    }
  } else {
    size_t colon = rest.find(": ");
    // Cleanup refusals such as "reject: header Subject: ..." or "milter-hold: ..." carry ";
    // from=<". Their kind is the text before the first ": ".
    if (colon != std::string::npos && rest.find("; from=<") != std::string::npos) {
      Refusal(line, queue_id, rest.substr(0, colon), rest.substr(colon + 2), events);
    }
  }
}

void PostfixTracker::Result(const SyslogLine& line, const std::string& queue_id,
                            const std::string& text, LogEvents* events) {
  // A result for an unknown id, for example one that was expired or never seen, makes an entry
  // with empty fields. The event then has no sender or subject.
  Message& message = open_[queue_id];
  std::string to = AngleValue(text, "to=");
  std::string orig_to = AngleValue(text, "orig_to=");
  // ORIMAILTO falls back to the recipient itself.
  if (orig_to.empty()) orig_to = to;
  std::string status = PlainValue(text, "status=");
  int code;
  if (status == "sent") {
    code = kMailSent;
  } else if (status == "bounced" || status == "expired") {
    code = kMailBounced;
  } else if (status == "deferred") {
    if (!message.deferred.insert(to).second) return;  // logged at its first deferral
    code = kMailDeferred;
  } else {
    return;  // address probes (deliverable, undeliverable) and the like
  }
  // A final result takes the recipient out of deferred, so a later "expired" line bounces only the
  // recipients still waiting.
  if (code != kMailDeferred) message.deferred.erase(to);
  events->mail.push_back(MailEvent(line, queue_id, message, to, orig_to, code));
}

void PostfixTracker::Refusal(const SyslogLine& line, const std::string& queue_id,
                             const std::string& kind, const std::string& text, LogEvents* events) {
  int code;
  if (kind == "reject" || kind == "milter-reject") {
    // "virus" anywhere in the text, in any case, turns a reject into a quarantine.
    code = MentionsVirus(text) ? kMailQuarantined : kMailRejected;
  } else if (kind == "hold" || kind == "milter-hold" || kind == "discard" || kind == "milter-discard") {
    code = kMailQuarantined;
  } else {
    // Other kinds emit nothing and leave the tracked message untouched.
    return;
  }
  // refused is a separate Message. The sender read from this line's from=<...> never changes the
  // tracked entry, and with no entry the remaining fields stay empty.
  Message refused;
  auto found = open_.find(queue_id);
  if (found != open_.end()) refused = found->second;
  refused.sender = AngleValue(text, "from=");
  std::string to = AngleValue(text, "to=");
  events->mail.push_back(MailEvent(line, queue_id, refused, to, to, code));
  // A held message stays in the queue and may be released later.
  if (kind.find("hold") == std::string::npos) open_.erase(queue_id);
}

Json::Value PostfixTracker::MailEvent(const SyslogLine& line, const std::string& queue_id,
                                      const Message& message, const std::string& to,
                                      const std::string& orig_to, int status) const {
  Json::Value value(Json::objectValue);
  value["MESSID"] = message.message_id;
  value["QUEID"] = queue_id;
  // The time is the result line's own, not the time the message arrived.
  value["TIMESTAMP"] = static_cast<Json::Int>(line.time);
  value["SENDER"] = message.sender;
  value["RECEIVER"] = to;
  value["SIZE"] = static_cast<Json::Int>(message.size);
  value["STATUS"] = status;
  value["HOST"] = line.host;
  value["SUBJECT"] = message.subject;
  value["ORIMAILTO"] = orig_to;
  return value;
}

void PostfixTracker::Expire(time_t now, time_t max_age) {
  for (auto it = open_.begin(); it != open_.end();) {
    // With now 1000 and max_age 100, entries last seen before 900 go and one seen at 900 stays.
    if (it->second.last_seen < now - max_age) {
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
}

Json::Value PostfixTracker::Save() const {
  Json::Value saved(Json::objectValue);
  for (const auto& entry : open_) {
    Json::Value item(Json::objectValue);
    item["message_id"] = entry.second.message_id;
    item["sender"] = entry.second.sender;
    item["subject"] = entry.second.subject;
    item["size"] = static_cast<Json::Int64>(entry.second.size);
    item["last_seen"] = static_cast<Json::Int64>(entry.second.last_seen);
    item["deferred"] = Json::Value(Json::arrayValue);
    for (const std::string& to : entry.second.deferred) item["deferred"].append(to);
    saved[entry.first] = item;
  }
  return saved;
}

void PostfixTracker::Load(const Json::Value& saved) {
  // Clearing first makes Load replace the state rather than merge into it. Non-object input leaves
  // the tracker empty.
  open_.clear();
  if (!saved.isObject()) return;
  for (const std::string& queue_id : saved.getMemberNames()) {
    const Json::Value& item = saved[queue_id];
    // Items that are not objects are skipped. Missing members fall back to empty strings and
    // zeros.
    if (!item.isObject()) continue;
    Message& message = open_[queue_id];
    message.message_id = item.get("message_id", "").asString();
    message.sender = item.get("sender", "").asString();
    message.subject = item.get("subject", "").asString();
    message.size = item.get("size", 0).asInt64();
    message.last_seen = static_cast<time_t>(item.get("last_seen", 0).asInt64());
    // A missing "deferred" member is null and yields no elements. Non-string elements are skipped.
    for (const Json::Value& to : item["deferred"]) {
      if (to.isString()) message.deferred.insert(to.asString());
    }
  }
}

bool DovecotSecurityEvent(const SyslogLine& line, const std::string& host, Json::Value* event) {
  // Only the login processes ("imap-login", "pop3-login", ...) report
  // logins and failed authentications without auth_verbose.
  const std::string suffix = "-login";
  const std::string& program = line.program;
  // The program must be longer than "-login", so "-login" alone is refused. What precedes it names
  // the service, for example "imap-login" gives "imap".
  if (program.size() <= suffix.size() ||
      program.compare(program.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string service = program.substr(0, program.size() - suffix.size());
  const std::string& text = line.message;
  // The text before the first ": " is the log level, for example "Info". Only what follows it is
  // examined.
  size_t level_end = text.find(": ");
  if (level_end == std::string::npos) return false;
  std::string message = text.substr(level_end + 2);
  const char* type;
  if (StartsWith(message, "Login: ")) {
    type = "login";
  } else if (message.find("(auth failed, ") != std::string::npos) {
    type = "auth_failed";
  } else {
    return false;
  }
  *event = SecurityEvent(line.time, PlainValue(message, "rip="), type,
                         service + ": " + UserAndMethod(message, "user=", "method="), host);
  return true;
}
