// orva_virus_record: adds a row to the virus quarantine database when the
// anti-virus scan has moved an infected message aside. Run by the mail
// filter once per message.
//
//   orva_virus_record insert time date_num message_id sender recipient subject virus path
//   orva_virus_record list        prints "not support yet"
//
// The sender and each comma-separated recipient are stored in UTF-8 (a
// punycode domain decoded); an address that cannot be converted is stored
// as given. The database "/var/packages/Brevant-Server/etc/virus_quarantine.db"
// is created on first use, readable by root alone (mode 0600, also given to
// an existing database); the insert waits up to 60 s for a competing writer
// and runs with root's ids. A record equal in every column to one already
// stored is not added again, so running a failed insert once more is safe.
//
// Exit status: insert 0 stored, 1 failure; list 0; anything else prints the
// usage text and ends with 1.
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/dbhandler.h"
#include "common/mailsvc/mail_address.h"
#include "common/mailsvc/strutil.h"
#include "common/tool_frame.h"

namespace {

const char kVirusDB[] = "/var/packages/Brevant-Server/etc/virus_quarantine.db";
// Senders, recipients and subjects of quarantined mail: root's alone. A
// database an older install left readable to all is corrected on connect.
constexpr int kVirusDBMode = 0600;
const char kCreateScript[] =
    "BEGIN TRANSACTION;CREATE TABLE virus_quarantine_table(time INTEGER, date_num TEXT, message_id TEXT, sender "
    "TEXT, recipient TEXT, subject TEXT, virus TEXT, path TEXT);COMMIT TRANSACTION;";
const char kUsage[] =
    "virus db tool\n\toptions:\n\t\tlist\n\t\tinsert time date_num message_id sender recipient subject virus path";
constexpr int kBusyTimeoutMs = 60000;

// The address in UTF-8, or as given when it cannot be converted.
std::string Utf8OrAsGiven(const std::string& address) {
  std::string converted;
  return ORVA::BREVANT_SERVER::ConvertToUTF8(address, converted) == 0 ? converted : address;
}

// text as an SQL string literal: in single quotes, each quote doubled.
std::string Quoted(const std::string& text) {
  char* quoted = sqlite3_mprintf("'%q'", text.c_str());
  std::string literal = quoted ? quoted : "''";
  sqlite3_free(quoted);
  return literal;
}

// argv: time date_num message_id sender recipient subject virus path.
int Insert(char* argv[]) {
  std::vector<std::string> recipients = StringSplit(argv[4], ",");
  for (std::string& recipient : recipients) recipient = Utf8OrAsGiven(recipient);
  const std::string values[] = {argv[0], argv[1], argv[2], Utf8OrAsGiven(argv[3]), StringJoin(recipients, ","),
                                argv[5], argv[6], argv[7]};
  // A row equal to one already stored is not stored again: a commit whose
  // sync failed may still have stored the row, and the filter then runs the
  // insert again for the same message.
  static const char* const kColumns[] = {"time", "date_num", "message_id", "sender",
                                         "recipient", "subject", "virus", "path"};
  std::string insert =
      "INSERT INTO virus_quarantine_table (time, date_num, message_id, sender, recipient, subject, virus, path) "
      "SELECT ";
  std::string same;
  for (size_t i = 0; i < 8; ++i) {
    insert += (i ? ", " : "") + Quoted(values[i]);
    same += std::string(i ? " AND " : "") + kColumns[i] + " IS " + Quoted(values[i]);
  }
  insert += " WHERE NOT EXISTS (SELECT 1 FROM virus_quarantine_table WHERE " + same + ");";

  DBHandler db(kVirusDB, kCreateScript, kVirusDBMode);
  SQLCmd cmd;
  cmd += insert.c_str();
  if (db.connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to connect db");
    return 1;
  }
  db.setBusyTimeout(kBusyTimeoutMs);
  int rc;
  {
    ENTERCriticalSection;
    rc = db.exeCmds(cmd, false);
    LEAVECriticalSection;
  }
  if (rc != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to insert the record: [%d] %s\n", rc, sqlite3_errmsg(db.getDB()));
    return 1;
  }
  db.disconnect();
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc >= 2 && strcmp(argv[1], "list") == 0) {
    puts("not support yet");
    return 0;
  }
  if (argc == 10 && strcmp(argv[1], "insert") == 0) return Insert(argv + 2);
  puts(kUsage);
  return 1;
}
