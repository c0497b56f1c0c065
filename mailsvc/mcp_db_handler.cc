// The content-policy records, kept in the mail-service store (store.h) as
//
//   mcp_record/<received time>/<pid>-<nanoseconds>   a JSON object of the record
//
// where the received time is written as the unsigned 20-digit number
// receivedTime + 2^63, so that the store's key order is the order of
// receivedTime (insertion order among equal times, per inserting process).
// A record equal to a stored one is stored once.
// Retrieve reads every record and applies the filter here: text fields match
// when they contain the filter's text, numbers within the bounds.
#include "common/mailsvc/mcp_db_handler.h"

#include <jsoncpp/json/json.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "common/log_line.h"
#include "common/mailsvc/store.h"
#include "common/mailsvc/strutil.h"

namespace {

const char kPrefix[] = "mcp_record/";

struct TextField {
  const char* name;
  std::string MCPRecord::*field;
};
const TextField kTextFields[] = {
    {"message_id", &MCPRecord::message_id}, {"sender", &MCPRecord::sender}, {"receivers", &MCPRecord::receivers},
    {"dateNumber", &MCPRecord::dateNumber}, {"subject", &MCPRecord::subject}, {"report", &MCPRecord::report},
    {"path", &MCPRecord::path},             {"actions", &MCPRecord::actions},
};
const char* const kNumberFields[] = {"receivedTime", "score", "size"};

std::string TimeKey(int64_t received_time) {
  char digits[32];
  snprintf(digits, sizeof(digits), "%020" PRIu64, static_cast<uint64_t>(received_time) + (UINT64_C(1) << 63));
  return std::string(kPrefix) + digits + "/";
}

Json::Value Encode(const MCPRecord& record) {
  Json::Value object(Json::objectValue);
  for (const TextField& text : kTextFields) object[text.name] = record.*text.field;
  object["receivedTime"] = Json::Int64(record.receivedTime);
  object["score"] = record.score;
  object["size"] = Json::UInt64(record.size);
  return object;
}

// Fills the chosen fields of record from a stored text. False when the text
// is not a stored record.
bool Decode(const std::string& text, const std::vector<std::string>& columns, MCPRecord* record) {
  Json::Value object;
  Json::Reader reader;
  if (!reader.parse(text, object, false) || !object.isObject() || !object["receivedTime"].isInt64() ||
      !object["score"].isInt() || !object["size"].isUInt64()) {
    return false;
  }
  auto wanted = [&columns](const char* name) {
    return columns.empty() || std::find(columns.begin(), columns.end(), name) != columns.end();
  };
  *record = MCPRecord{};
  for (const TextField& field : kTextFields) {
    if (!object[field.name].isString()) return false;
    if (wanted(field.name)) record->*field.field = object[field.name].asString();
  }
  if (wanted("receivedTime")) record->receivedTime = object["receivedTime"].asInt64();
  if (wanted("score")) record->score = object["score"].asInt();
  if (wanted("size")) record->size = object["size"].asUInt64();
  return true;
}

bool Contains(const std::string& value, const std::string& wanted) {
  return wanted.empty() || value.find(wanted) != std::string::npos;
}

bool Selected(const MCPRecord& record, const MCPDBFilter& filter) {
  return Contains(record.message_id, filter.message_id) && Contains(record.sender, filter.sender) &&
         Contains(record.receivers, filter.receivers) && Contains(record.subject, filter.subject) &&
         Contains(record.report, filter.report) && Contains(record.actions, filter.actions) &&
         (filter.receivedTimeFrom < 0 || record.receivedTime >= filter.receivedTimeFrom) &&
         (filter.receivedTimeTo < 0 || record.receivedTime <= filter.receivedTimeTo) &&
         ((filter.scoreFrom == 0 && filter.scoreTo == 0) ||
          (record.score >= filter.scoreFrom && record.score <= filter.scoreTo)) &&
         record.size >= filter.sizeFrom;
}

bool KnownField(const std::string& name) {
  for (const TextField& field : kTextFields) {
    if (name == field.name) return true;
  }
  return std::find(std::begin(kNumberFields), std::end(kNumberFields), name) != std::end(kNumberFields);
}

// "a before b" by the field `name` (a known field) in ascending order.
std::function<bool(const MCPRecord&, const MCPRecord&)> Ascending(const std::string& name) {
  if (name == "receivedTime") return [](const MCPRecord& a, const MCPRecord& b) { return a.receivedTime < b.receivedTime; };
  if (name == "score") return [](const MCPRecord& a, const MCPRecord& b) { return a.score < b.score; };
  if (name == "size") return [](const MCPRecord& a, const MCPRecord& b) { return a.size < b.size; };
  std::string MCPRecord::*field = nullptr;
  for (const TextField& text : kTextFields) {
    if (name == text.name) field = text.field;
  }
  return [field](const MCPRecord& a, const MCPRecord& b) { return a.*field < b.*field; };
}

}  // namespace

MCPDBHandler::MCPDBHandler() = default;

int MCPDBHandler::Insert(const MCPRecord& record) {
  const std::string value = Json::FastWriter().write(Encode(record));
  // A record equal in every field to one already stored is not stored again:
  // a commit whose sync failed may still have stored it, and the filter then
  // runs the insert again for the same message.
  std::map<std::string, std::string> same_time;
  if (mailsvc::BackendStore().List(TimeKey(record.receivedTime), &same_time) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read the content-policy records of message [%s]", record.message_id.c_str());
    return -1;
  }
  for (const auto& stored : same_time) {
    if (stored.second == value) return 0;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string base = TimeKey(record.receivedTime) + std::to_string(getpid()) + "-" +
                           std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  // Never overwrite a record: a taken key gets a counter.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string key = attempt == 0 ? base : base + "." + std::to_string(attempt);
    int rc = mailsvc::BackendStore().CompareAndSwap(key, nullptr, value);
    if (rc == 1) return 0;
    if (rc < 0) break;
  }
  MAILLOG(LOG_ERROR_LEVEL, "cannot store the content-policy record of message [%s]", record.message_id.c_str());
  return -1;
}

int MCPDBHandler::Retrieve(const MCPDBFilter& filter, std::vector<MCPRecord>& records) {
  std::vector<std::string> columns;
  if (!filter.columns.empty() && filter.columns != "*") columns = StringSplit(filter.columns, ",");
  for (const std::string& column : columns) {
    if (!KnownField(column)) {
      MAILLOG(LOG_ERROR_LEVEL, "no content-policy record field [%s]", column.c_str());
      return -1;
    }
  }
  const bool descending = strcasecmp(filter.orderDirection.c_str(), "DESC") == 0;
  if (filter.ordered && (!KnownField(filter.orderBy) ||
                         (!descending && strcasecmp(filter.orderDirection.c_str(), "ASC") != 0))) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot order content-policy records by [%s %s]", filter.orderBy.c_str(),
            filter.orderDirection.c_str());
    return -1;
  }
  std::map<std::string, std::string> stored;
  if (mailsvc::BackendStore().List(kPrefix, &stored) != 0) return -1;
  // Selection and order look at every field; the columns are chosen last.
  std::vector<std::pair<MCPRecord, const std::string*>> selected;
  for (const auto& entry : stored) {
    MCPRecord record;
    if (!Decode(entry.second, {}, &record)) {
      MAILLOG(LOG_ERROR_LEVEL, "damaged content-policy record [%s] skipped", entry.first.c_str());
      continue;
    }
    if (Selected(record, filter)) selected.emplace_back(record, &entry.second);
  }
  if (filter.ordered) {
    auto before = Ascending(filter.orderBy);
    std::stable_sort(selected.begin(), selected.end(), [&](const auto& a, const auto& b) {
      return descending ? before(b.first, a.first) : before(a.first, b.first);
    });
  }
  const size_t first = filter.offset > 0 ? static_cast<size_t>(filter.offset) : 0;
  const size_t end = filter.limit < 0 ? selected.size() : std::min(selected.size(), first + filter.limit);
  for (size_t i = first; i < end; ++i) {
    MCPRecord record;
    Decode(*selected[i].second, columns, &record);
    records.push_back(record);
  }
  return 0;
}
