#include "mailsvc/cluster/sync_file_record.h"

#include <cstdlib>

namespace mailsvc {
namespace cluster {
namespace {

const char kFormat[] = "sync_file 1";

void Put(std::string* out, const std::string& field) {
  *out += std::to_string(field.size());
  *out += ':';
  *out += field;
  *out += ',';
}

// Reads the netstring at *at into *field and moves *at past it.
bool Take(const std::string& text, size_t* at, std::string* field) {
  size_t colon = text.find(':', *at);
  if (colon == std::string::npos || colon == *at || colon - *at > 20) return false;
  uint64_t length = 0;
  for (size_t i = *at; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    length = length * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (length > text.size() - colon - 1 || text.size() - colon - 1 - length < 1 ||
      text[colon + 1 + length] != ',') {
    return false;
  }
  field->assign(text, colon + 1, length);
  *at = colon + 2 + length;
  return true;
}

// A decimal (base 10) or octal (base 8) number that is the whole field.
bool Number(const std::string& field, int base, uint64_t* number) {
  if (field.empty() || field.size() > 20) return false;
  char* end = nullptr;
  *number = strtoull(field.c_str(), &end, base);
  return *end == '\0' && field[0] != '-' && field[0] != '+';
}

}  // namespace

std::string EncodeSyncFileRecord(const SyncFileRecord& record) {
  std::string out;
  Put(&out, kFormat);
  Put(&out, std::to_string(record.version));
  Put(&out, record.path);
  char mode[16];
  snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(record.mode & 07777));
  Put(&out, mode);
  Put(&out, std::to_string(record.callback.size()));
  for (const std::string& word : record.callback) Put(&out, word);
  Put(&out, record.content);
  return out;
}

bool DecodeSyncFileRecord(const std::string& text, SyncFileRecord* record) {
  size_t at = 0;
  std::string format, version, mode, count;
  uint64_t number;
  if (!Take(text, &at, &format) || format != kFormat) return false;
  if (!Take(text, &at, &version) || !Number(version, 10, &record->version)) return false;
  if (!Take(text, &at, &record->path)) return false;
  if (!Take(text, &at, &mode) || !Number(mode, 8, &number) || number > 07777) return false;
  record->mode = static_cast<mode_t>(number);
  if (!Take(text, &at, &count) || !Number(count, 10, &number)) return false;
  record->callback.clear();
  for (uint64_t i = 0; i < number; ++i) {
    std::string word;
    if (!Take(text, &at, &word)) return false;
    record->callback.push_back(word);
  }
  return Take(text, &at, &record->content) && at == text.size();
}

}  // namespace cluster
}  // namespace mailsvc
