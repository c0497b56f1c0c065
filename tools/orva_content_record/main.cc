// orva_content_record: adds a record of a message that the content policy
// acted on to the mail service's content-policy record store, and lists the
// 50 newest records (by received time).
//
//   orva_content_record insert message_id sender receivers dateNumber receivedTime subject report path score actions size
//   orva_content_record list
//
// receivedTime, score and size are read like strtol in base 10 (leading
// blanks and a sign accepted, the number ends at the first non-digit, no
// digits give 0; score is cut to 32 bits).
//
// Exit status: insert gives the store's result (0 when stored); list 0;
// anything else prints the usage text and ends with 0.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cinttypes>
#include <string>
#include <vector>

#include "common/mailsvc/mcp_db_handler.h"

namespace {

const char kUsage[] =
    "mcp db tool\n\toptions:\n\t\tlist\n\t\tinsert message_id sender receivers dateNumber receivedTime subject report "
    "path score actions size";

long Number(const char* text) { return strtol(text, nullptr, 10); }

// argv: the eleven values in record order.
int Insert(char* argv[]) {
  MCPRecord record;
  record.message_id = argv[0];
  record.sender = argv[1];
  record.receivers = argv[2];
  record.dateNumber = argv[3];
  record.receivedTime = Number(argv[4]);
  record.subject = argv[5];
  record.report = argv[6];
  record.path = argv[7];
  record.score = static_cast<int32_t>(Number(argv[8]));
  record.actions = argv[9];
  record.size = static_cast<uint64_t>(Number(argv[10]));
  MCPDBHandler handler;
  return handler.Insert(record);
}

int List() {
  const MCPDBFilter newest{0, 50, "*", "", "", "", "", "", "", -1, -1, 0, 0, 0, true, "receivedTime", "DESC"};
  std::vector<MCPRecord> records;
  MCPDBHandler handler;
  handler.Retrieve(newest, records);
  const std::string rule(114, '=');
  printf("%s\n", rule.c_str());
  printf("=== ID | Sender | Receivers | DateNum | ReceivedTime | Subject | Report | Path | Score | Actions | mailSize ===\n");
  printf("%s\n", rule.c_str());
  for (const MCPRecord& r : records) {
    printf("\"%s\" \"%s\"\"%s\" \"%s\" \"%" PRId64 "\" \"%s\" \"%s\" \"%s\" \"%" PRId32 "\" \"%s\" \"%" PRIu64 "\" \n",
           r.message_id.c_str(), r.sender.c_str(), r.receivers.c_str(), r.dateNumber.c_str(), r.receivedTime,
           r.subject.c_str(), r.report.c_str(), r.path.c_str(), r.score, r.actions.c_str(), r.size);
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc >= 2 && strcmp(argv[1], "list") == 0) return List();
  if (argc == 13 && strcmp(argv[1], "insert") == 0) return Insert(argv + 2);
  puts(kUsage);
  return 0;
}
