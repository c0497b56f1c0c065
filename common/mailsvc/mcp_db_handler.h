// The content-policy record store of the mail-service library: one record
// per message that the content policy acted on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One content-policy record, fields in the order the mail filter passes them.
struct MCPRecord {
  std::string message_id;
  std::string sender;
  std::string receivers;    // comma-separated addresses
  std::string dateNumber;   // the day of the message, as the filter writes it
  int64_t receivedTime;     // seconds since the epoch
  std::string subject;
  std::string report;       // the policy's report text
  std::string path;         // where the message was put aside
  int32_t score;
  std::string actions;      // the actions the policy took
  uint64_t size;            // message size in bytes
};

// Selection, paging and order of MCPDBHandler::Retrieve. Empty texts and
// the "no bound" numbers leave a field out of the selection; a text field
// matches when it contains the filter's text.
struct MCPDBFilter {
  int offset;                   // first record to return, counted in the order below
  int limit;                    // most records to return; negative: no limit
  std::string columns;          // fields to fill, comma-separated names; "*" for all
  std::string message_id;       // texts the fields are matched against; "" matches any
  std::string sender;
  std::string receivers;
  std::string subject;
  std::string report;
  std::string actions;
  int64_t receivedTimeFrom;     // -1: no lower bound on receivedTime
  int64_t receivedTimeTo;       // -1: no upper bound on receivedTime
  int32_t scoreFrom;            // scoreFrom and scoreTo both 0: no score bound
  int32_t scoreTo;
  uint64_t sizeFrom;            // 0: no lower bound on size
  bool ordered;                 // true: sort by orderBy in orderDirection
  std::string orderBy;          // a field name, e.g. "receivedTime"
  std::string orderDirection;   // "ASC" or "DESC"; equal values keep the stored order
};

class MCPDBHandler {
 public:
  // A handle on the record store; the store is opened by each call.
  MCPDBHandler();

  // Stores `record`; a record equal in every field to a stored one is not
  // stored again (a retry of a failed insert). 0 when stored (or already
  // there), negative on failure.
  int Insert(const MCPRecord& record);
  // Appends the records that `filter` selects to `records`, in the filter's
  // order (else by receivedTime, oldest first). 0 on success, negative on
  // failure: an unknown column or order, an unreadable store (`records`
  // unchanged). A damaged stored record is skipped (logged).
  int Retrieve(const MCPDBFilter& filter, std::vector<MCPRecord>& records);
};
