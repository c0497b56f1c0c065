/*
 * Checks IsValidEaiLocalPart against a table of local parts, each with its expected result. The
 * cases cover the atext and dot rules, UTF-8 letters, NFC, malformed UTF-8 and refused code-point
 * classes, and the 64-octet limit counted in bytes rather than characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/mailsvc/mail_address.h"

namespace {

using ORVA::BREVANT_SERVER::IsValidEaiLocalPart;

// Each CJK character here is three UTF-8 octets, so 21 + 14*3 = 63 passes and 23 + 42 = 65 fails.
TEST(EaiLocalPart, DotAtomOfUtf8WithinSixtyFourOctets) {
  struct {
    std::string local_part;
    bool valid;
  } cases[] = {
      {"alice", true},
      {"first.last+tag", true},
      {"!#$%&'*+-/=?^_`{|}~", true},
      {"用户", true},
      {"δοκιμή.χρήστης", true},
      {"José", true},                            // precomposed é (NFC)
      {"Jose\xCC\x81", false},                   // e + combining accent: not NFC
      {"", false},
      {".alice", false},
      {"alice.", false},
      {"al..ice", false},
      {"al ice", false},
      {"al\"ice", false},
      {"al@ice", false},
      {"al\\ice", false},
      {"al\tice", false},
      {std::string("al\0ice", 6), false},
      {"caf\xC3", false},                        // cut UTF-8 sequence
      {"\xC0\xAF", false},                       // overlong "/"
      {"\xED\xA0\x80", false},                   // surrogate
      {"a\xC2\x85" "b", false},                  // C1 control NEL
      {"a\xE3\x80\x80" "b", false},              // ideographic space
      {"a\xEE\x80\x80" "b", false},              // private use
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {std::string(21, 'x') + "用用用用用用用用用用用用用用", true},   // 21 + 14*3 = 63 octets
      {std::string(23, 'x') + "用用用用用用用用用用用用用用", false},  // 65 octets
  };
  // The case is printed in brackets so leading or trailing characters show in a failure.
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidEaiLocalPart(c.local_part), c.valid) << "[" << c.local_part << "]";
  }
}

}  // namespace
