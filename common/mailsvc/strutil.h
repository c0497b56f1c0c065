// Text helpers of the mail service.
#pragma once

#include <string>
#include <vector>

// Splits text at every occurrence of separator (not empty): n separators give
// n + 1 parts, empty parts included, so StringJoin(StringSplit(t, s), s) == t.
std::vector<std::string> StringSplit(const std::string& text, const std::string& separator);

// Joins parts with separator between each two of them.
std::string StringJoin(const std::vector<std::string>& parts, const std::string& separator);

// True when text can stand as one field of a Postfix lookup table line: not
// empty, and without blanks or control characters (a line break in a key
// or value would add a line of its own).
bool IsTableToken(const std::string& text);

// text with every ASCII letter in lower case (other bytes, UTF-8 included,
// unchanged), as Postfix folds table keys.
std::string AsciiLower(std::string text);
