// Internationalised (EAI) local parts: the dot-atom form of RFC 5322 with the
// UTF-8 characters RFC 6531 and 6532 add, at most 64 octets (RFC 5321).
#include <unictype.h>
#include <uninorm.h>
#include <unistr.h>

#include <cstdlib>
#include <cstring>

#include "common/mailsvc/mail_address.h"

namespace ORVA {
namespace BREVANT_SERVER {
namespace {

constexpr size_t kMaxLocalPartOctets = 64;

// ASCII characters of an atom besides letters and digits (RFC 5322 atext).
bool IsAsciiAtext(ucs4_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && strchr("!#$%&'*+-/=?^_`{|}~", static_cast<int>(c)) != nullptr);
}

// Non-ASCII characters that cannot stand in a mail address: controls,
// separators (spaces), surrogates, private-use and unassigned code points.
bool IsUsableNonAscii(ucs4_t c) {
  const uc_general_category_t refused = uc_general_category_or(
      uc_general_category_or(UC_CATEGORY_Cc, UC_CATEGORY_Cs),
      uc_general_category_or(uc_general_category_or(UC_CATEGORY_Co, UC_CATEGORY_Cn), UC_CATEGORY_Z));
  return !uc_is_general_category(c, refused);
}

// True when text is already in Normalization Form C, which RFC 6532 asks of
// addresses so that one name has one spelling.
bool IsNfc(const uint8_t* text, size_t size) {
  size_t length = 0;
  uint8_t* normal = u8_normalize(UNINORM_NFC, text, size, nullptr, &length);
  if (!normal) return false;
  bool same = length == size && memcmp(normal, text, size) == 0;
  free(normal);
  return same;
}

}  // namespace

bool IsValidEaiLocalPart(const std::string& localPart) {
  const uint8_t* text = reinterpret_cast<const uint8_t*>(localPart.data());
  const size_t size = localPart.size();
  if (size == 0 || size > kMaxLocalPartOctets || u8_check(text, size) != nullptr) return false;
  if (localPart.front() == '.' || localPart.back() == '.' || localPart.find("..") != std::string::npos) {
    return false;
  }
  for (const uint8_t* at = text; at < text + size;) {
    ucs4_t c;
    at += u8_mbtouc(&c, at, text + size - at);
    if (c == '.') continue;
    if (c < 0x80 ? !IsAsciiAtext(c) : !IsUsableNonAscii(c)) return false;
  }
  return IsNfc(text, size);
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA
