// The importer's line reader against jsoncpp, for any input line: the fast
// reader, whenever it is sure of a line, must reach jsoncpp's decision and
// store the same value in every column; the combined reader must always
// match jsoncpp. Each line is read as a mail line and as a security line.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "common/orva_log.h"
#include "tools/orva_log_import/log_row.h"

namespace {

void Fail(const char* what, const char* line, size_t size, int field) {
  fprintf(stderr, "%s (field %d) for line: %.*s\n", what, field, static_cast<int>(size), line);
  abort();
}

// What a field puts into its column.
std::string Stored(const LogRow::Field& field) {
  if (field.is_text) return field.present ? field.text.substr(0, StoredTextLength(field.text)) : "";
  return std::to_string(field.present ? field.number : 0);
}

void ExpectSameRow(const LogRow& got, const LogRow& want, const char* reader, const char* line,
                   size_t size) {
  for (int i = 0; i < want.count; ++i) {
    if (got.fields[i].present != want.fields[i].present) Fail(reader, line, size, i);
    if (Stored(got.fields[i]) != Stored(want.fields[i])) Fail(reader, line, size, i);
  }
  if (LogRowInsertText(got) != LogRowInsertText(want)) Fail(reader, line, size, -1);
}

void Check(int type, const char* line, size_t size) {
  LogRow reference, fast, combined;
  InitLogRow(type, &reference);
  InitLogRow(type, &fast);
  InitLogRow(type, &combined);
  const int decision = ParseLogLineWithJsoncpp(line, size, &reference);
  if (ParseLogLineFast(line, size, &fast)) {
    if (decision != 0) Fail("fast reader took a line jsoncpp refuses", line, size, -1);
    ExpectSameRow(fast, reference, "fast reader stores another value", line, size);
  }
  if (ParseLogLine(line, size, &combined) != decision) {
    Fail("reader decides otherwise than jsoncpp", line, size, -1);
  }
  if (decision == 0) ExpectSameRow(combined, reference, "reader stores another value", line, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* line = reinterpret_cast<const char*>(data);
  Check(LOG_DB_MAIL, line, size);
  Check(LOG_DB_SECURITY, line, size);
  return 0;
}
