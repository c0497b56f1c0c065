#include "common/mailsvc/mail_address.h"

#include <gtest/gtest.h>

#include <string>

#include "mailsvc/test_support.h"

namespace {

using ORVA::BREVANT_SERVER::ConvertToPunycodeOrUTF8;
using ORVA::BREVANT_SERVER::ConvertToUTF8;

class MailAddressTest : public mailsvc_test::MailsvcTest {};

struct Case {
  const char* address;
  const char* punycode_or_utf8;  // nullptr: the conversion fails
  const char* utf8;              // nullptr: the conversion fails
};

const Case kCases[] = {
    // ASCII: the matching form is lower case; the UTF-8 form is the address as given.
    {"alice@example.com", "alice@example.com", "alice@example.com"},
    {"Alice.Smith@Example.COM", "alice.smith@example.com", "Alice.Smith@Example.COM"},
    // Non-ASCII domain: punycode to match, UTF-8 back from punycode (any case).
    {"bob@bücher.example", "bob@xn--bcher-kva.example", "bob@bücher.example"},
    {"Bob@BÜCHER.example", "bob@xn--bcher-kva.example", "Bob@bücher.example"},
    {"bob@xn--bcher-kva.example", "bob@xn--bcher-kva.example", "bob@bücher.example"},
    {"bob@XN--BCHER-KVA.Example", "bob@xn--bcher-kva.example", "bob@bücher.example"},
    {"carol@mail.münchen.de", "carol@mail.xn--mnchen-3ya.de", "carol@mail.münchen.de"},
    // Internationalised local part: the whole address in UTF-8.
    {"jörg@xn--bcher-kva.example", "jörg@bücher.example", "jörg@bücher.example"},
    {"用户@例子.测试", "用户@例子.测试", "用户@例子.测试"},
    // The last "@" separates the domain.
    {"\"a@b\"@example.com", "\"a@b\"@example.com", "\"a@b\"@example.com"},
    // Not addresses, or domains that are not valid.
    {"no-at-sign", nullptr, nullptr},
    {"@example.com", nullptr, nullptr},
    {"alice@", nullptr, nullptr},
    {"", nullptr, nullptr},
    {"alice@xn--zz.example", nullptr, nullptr},
    {"alice@a..example", nullptr, nullptr},
    {"alice@exa mple.com", nullptr, nullptr},
    {"ali\nce@example.com", nullptr, nullptr},
    {"j\xC3@example.com", nullptr, nullptr},  // cut UTF-8 sequence
};

TEST_F(MailAddressTest, ConvertsEachForm) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    std::string out;
    int rc = ConvertToPunycodeOrUTF8(c.address, out);
    if (c.punycode_or_utf8) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(out, c.punycode_or_utf8);
    } else {
      EXPECT_LT(rc, 0);
    }
    out.clear();
    rc = ConvertToUTF8(c.address, out);
    if (c.utf8) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(out, c.utf8);
    } else {
      EXPECT_NE(rc, 0);
    }
  }
}

TEST_F(MailAddressTest, FailureIsLoggedWithTheAddress) {
  std::string out;
  ASSERT_LT(ConvertToPunycodeOrUTF8("alice@xn--zz.example", out), 0);
  EXPECT_TRUE(Logged("[alice@xn--zz.example]"));
}

}  // namespace
