#include "mailsvc/cluster/sync_file_record.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/log_line.h"

namespace mailsvc {
namespace cluster {
namespace {

const char kFormat[] = "sync_file 2";
// The unsigned format of earlier versions: recognised only to be refused.
const char kUnsignedFormat[] = "sync_file 1";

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

static_assert(kRecordKeySize == crypto_auth_hmacsha256_KEYBYTES, "a record key is an HMAC-SHA-256 key");

// What the MAC of a record kept under store_key covers: the store key, then
// the signed part. False when the key has the wrong size or the crypto
// library cannot start (logged).
bool MacInput(const std::string& store_key, const std::string& signed_part, const std::string& record_key,
              std::string* message) {
  if (record_key.size() != kRecordKeySize) {
    MAILLOG(LOG_ERROR_LEVEL, "the synchronised-file record key has %zu bytes, not %zu", record_key.size(),
            kRecordKeySize);
    return false;
  }
  // Once per process; later calls only report the first one's result.
  static const int sodium_status = sodium_init();
  if (sodium_status < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot start libsodium for synchronised file record %s", store_key.c_str());
    return false;
  }
  message->clear();
  Put(message, store_key);
  *message += signed_part;
  return true;
}

const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The HMAC-SHA-256 of the signed part of a record kept under store_key.
bool Mac(const std::string& store_key, const std::string& signed_part, const std::string& record_key,
         std::string* mac) {
  std::string message;
  if (!MacInput(store_key, signed_part, record_key, &message)) return false;
  unsigned char digest[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(digest, Bytes(message), message.size(), Bytes(record_key));
  mac->assign(reinterpret_cast<const char*>(digest), sizeof(digest));
  return true;
}

// Whether mac is the MAC of the signed part, compared in constant time.
bool MacMatches(const std::string& store_key, const std::string& signed_part, const std::string& record_key,
                const std::string& mac) {
  std::string message;
  if (!MacInput(store_key, signed_part, record_key, &message)) return false;
  return mac.size() == crypto_auth_hmacsha256_BYTES &&
         crypto_auth_hmacsha256_verify(Bytes(mac), Bytes(message), message.size(), Bytes(record_key)) == 0;
}

}  // namespace

std::string EncodeSyncFileRecord(const SyncFileRecord& record, const std::string& store_key,
                                 const std::string& record_key) {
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
  std::string mac;
  if (!Mac(store_key, out, record_key, &mac)) return "";
  Put(&out, mac);
  return out;
}

int DecodeSyncFileRecord(const std::string& text, const std::string& store_key, const std::string& record_key,
                         SyncFileRecord* record) {
  size_t at = 0;
  std::string format, version, mode, count, mac;
  uint64_t number;
  SyncFileRecord decoded;
  if (!Take(text, &at, &format)) return kRecordDamaged;
  if (format == kUnsignedFormat) return kRecordUnproven;
  if (format != kFormat) return kRecordDamaged;
  if (!Take(text, &at, &version) || !Number(version, 10, &decoded.version)) return kRecordDamaged;
  if (!Take(text, &at, &decoded.path)) return kRecordDamaged;
  if (!Take(text, &at, &mode) || !Number(mode, 8, &number) || number > 07777) return kRecordDamaged;
  decoded.mode = static_cast<mode_t>(number);
  if (!Take(text, &at, &count) || !Number(count, 10, &number)) return kRecordDamaged;
  for (uint64_t i = 0; i < number; ++i) {
    std::string word;
    if (!Take(text, &at, &word)) return kRecordDamaged;
    decoded.callback.push_back(word);
  }
  if (!Take(text, &at, &decoded.content)) return kRecordDamaged;
  const size_t signed_size = at;
  if (!Take(text, &at, &mac) || at != text.size()) return kRecordDamaged;
  if (!MacMatches(store_key, text.substr(0, signed_size), record_key, mac)) return kRecordUnproven;
  *record = std::move(decoded);
  return kRecordProven;
}

}  // namespace cluster
}  // namespace mailsvc
