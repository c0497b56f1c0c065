// Mail-address forms of the mail-service library: internationalised (EAI)
// local parts and domains in Unicode or punycode.
#pragma once

#include <string>

namespace ORVA {
namespace BREVANT_SERVER {

// Writes into `converted` the form of `address` that the mail servers
// match: the domain in punycode (ASCII) form, or the whole address in UTF-8
// where its local part is internationalised. 0 on success (`converted`
// set), negative when the address cannot be converted (`converted` then
// unspecified).
int ConvertToPunycodeOrUTF8(const std::string& address, std::string& converted);

// Writes into `converted` the UTF-8 form of `address`, whose domain may be
// in punycode. 0 on success, non-zero when it cannot be converted
// (`converted` then unspecified).
int ConvertToUTF8(const std::string& address, std::string& converted);

// True when `localPart` is a valid internationalised (EAI) local part of a
// mail address.
bool IsValidEaiLocalPart(const std::string& localPart);

}  // namespace BREVANT_SERVER
}  // namespace ORVA
