// Address forms for the mail servers, through libidn2.
//
// An address is split at its last "@"; both sides must be non-empty. The
// domain is brought to its ASCII form with IDNA2008 lookup rules (UTS #46
// non-transitional mapping, NFC), which also lower-cases it and validates
// punycode labels; the UTF-8 form is decoded from that ASCII form. Postfix
// compares table keys without regard to ASCII case, so the matching form of
// an ASCII local part is lower case too.
#include "common/mailsvc/mail_address.h"

#include <idn2.h>
#include <stdlib.h>

#include <string>
#include <unordered_map>

#include "common/log_line.h"
#include "common/mailsvc/strutil.h"

namespace ORVA {
namespace BREVANT_SERVER {
namespace {

constexpr size_t kDomainCacheSize = 4096;

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// True when some label of an ASCII domain is an IDNA label ("xn--").
bool HasAceLabel(const std::string& lower_domain) {
  return lower_domain.compare(0, 4, "xn--") == 0 || lower_domain.find(".xn--") != std::string::npos;
}

// True for well-formed UTF-8 without control characters.
bool IsPrintableUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++i;
      continue;
    }
    size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (extra == 0 || c == 0xC0 || c == 0xC1 || c > 0xF4 || i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Splits address at its last "@". False when either side is empty.
bool Split(const std::string& address, std::string* local, std::string* domain) {
  std::string::size_type at = address.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == address.size()) return false;
  *local = address.substr(0, at);
  *domain = address.substr(at + 1);
  return true;
}

// An ASCII domain without empty labels or blanks.
bool WellFormedAsciiDomain(const std::string& domain) {
  return domain.find("..") == std::string::npos && domain.front() != '.' && domain.find(' ') == std::string::npos;
}

// The domain's ASCII form (lower case, punycode labels). 0, or the libidn2
// error code.
int AsciiDomain(const std::string& domain, std::string* ascii) {
  if (IsAscii(domain) && !HasAceLabel(AsciiLower(domain))) {
    // Nothing to encode or to check: the mapping would only lower-case it.
    *ascii = AsciiLower(domain);
    return WellFormedAsciiDomain(domain) ? 0 : IDN2_DOT_IN_LABEL;
  }
  // A map of many addresses repeats a few domains: each is converted once.
  thread_local std::unordered_map<std::string, std::string> converted;
  auto known = converted.find(domain);
  if (known != converted.end()) {
    *ascii = known->second;
    return IDN2_OK;
  }
  char* output = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), reinterpret_cast<uint8_t**>(&output),
                          IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_OK) {
    ascii->assign(output);
    if (converted.size() >= kDomainCacheSize) converted.clear();
    converted.emplace(domain, *ascii);
  }
  idn2_free(output);
  return rc;
}

// The UTF-8 form of an ASCII domain. 0, or the libidn2 error code.
int Utf8Domain(const std::string& ascii, std::string* utf8) {
  char* output = nullptr;
  int rc = idn2_to_unicode_8z8z(ascii.c_str(), &output, 0);
  if (rc == IDN2_OK) utf8->assign(output);
  idn2_free(output);
  return rc;
}

int Fail(const char* what, const std::string& address, int rc) {
  MAILLOG(LOG_NOTE_LEVEL, "cannot convert address [%s] to %s: %s", address.c_str(), what,
          rc == 0 ? "not an address" : idn2_strerror(rc));
  return -1;
}

}  // namespace

int ConvertToPunycodeOrUTF8(const std::string& address, std::string& converted) {
  std::string local, domain, ascii;
  if (!Split(address, &local, &domain) || !IsPrintableUtf8(address)) return Fail("its matching form", address, 0);
  int rc = AsciiDomain(domain, &ascii);
  if (rc != IDN2_OK) return Fail("its matching form", address, rc);
  if (IsAscii(local)) {
    converted = AsciiLower(local) + "@" + ascii;
    return 0;
  }
  // An internationalised local part travels only in UTF-8 (SMTPUTF8), and
  // so does the whole address with it.
  std::string utf8;
  rc = Utf8Domain(ascii, &utf8);
  if (rc != IDN2_OK) return Fail("its matching form", address, rc);
  converted = local + "@" + utf8;
  return 0;
}

int ConvertToUTF8(const std::string& address, std::string& converted) {
  std::string local, domain, ascii, utf8;
  if (!Split(address, &local, &domain) || !IsPrintableUtf8(address)) return Fail("UTF-8", address, 0);
  if (IsAscii(domain) && !HasAceLabel(AsciiLower(domain))) {
    if (!WellFormedAsciiDomain(domain)) return Fail("UTF-8", address, IDN2_DOT_IN_LABEL);
    converted = address;  // nothing is encoded: keep it exactly as given
    return 0;
  }
  int rc = AsciiDomain(domain, &ascii);
  if (rc == IDN2_OK) rc = Utf8Domain(ascii, &utf8);
  if (rc != IDN2_OK) return Fail("UTF-8", address, rc);
  converted = local + "@" + utf8;
  return 0;
}

}  // namespace BREVANT_SERVER
}  // namespace ORVA
