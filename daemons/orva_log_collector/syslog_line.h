// One line of a server's log file, split into its parts.
//
// Postfix's postlogd writes the classic syslog form
//   "Dec 16 20:49:49 mx postfix/smtpd[1234]: connect from ..."
// (some set-ups give an RFC 3339 stamp, "2026-12-16T20:49:49.123456+00:00",
// instead of the first three fields). Dovecot's log_path lines carry its own
// stamp and no host or pid:
//   "Dec 16 20:49:49 imap-login: Info: Login: user=<alice>, ..."
#pragma once

#include <ctime>
#include <string>

struct SyslogLine {
  time_t time = 0;
  std::string host;     // empty in Dovecot's lines
  std::string program;  // "postfix/smtpd", "imap-login", "imap(alice)<12><sess>"
  std::string pid;      // digits, empty when the line has none
  std::string message;  // the text after the program's ": "
  bool classic = false; // the stamp is the classic "Mon DD HH:MM:SS"
};

// The time of a classic stamp (no year): the local time of that day in the
// year that puts it closest before now (a stamp more than a day ahead of now
// belongs to the year before). -1 when text does not start with a stamp;
// *used receives the length of the stamp, fractions of seconds included.
time_t ParseClassicStamp(const std::string& text, time_t now, size_t* used);

// "Mon DD HH:MM:SS host program[pid]: message" or the same with an RFC 3339
// stamp. False for anything else.
bool ParseSyslogLine(const std::string& line, time_t now, SyslogLine* out);

// "Mon DD HH:MM:SS program: message" as Dovecot writes it (its program part
// may hold "(user)<pid><session>"). False for anything else.
bool ParseDovecotLine(const std::string& line, time_t now, SyslogLine* out);

// The line in the classic syslog form that pflogsumm reads: the line itself
// when it already is, else "Mon DD HH:MM:SS host program[pid]: message" with
// the stamp in local time.
std::string ClassicForm(const std::string& line, const SyslogLine& parsed);
