// Text helpers of the mail service.
#pragma once

#include <string>
#include <vector>

// Splits text at every occurrence of separator (not empty): n separators give
// n + 1 parts, empty parts included, so StringJoin(StringSplit(t, s), s) == t.
std::vector<std::string> StringSplit(const std::string& text, const std::string& separator);

// Joins parts with separator between each two of them.
std::string StringJoin(const std::vector<std::string>& parts, const std::string& separator);
