// The alias list file of import and export (docs/alias-file.md): one member
// per line, "<alias> <type> <member>", fields separated by blanks, a field
// in double quotes when it holds a blank, a quote, a backslash or a control
// character, or starts with "#"; inside quotes \" \\ \t \n \r and \xHH.
#pragma once

#include <string>
#include <vector>

namespace alias_file {

struct Entry {
  std::string alias;
  int type = 0;
  std::string member;
};

// Parses the whole text. 0, or the number (from 1) of the first bad line,
// with why in *error; entries is then unspecified.
int Parse(const std::string& text, std::vector<Entry>* entries, std::string* error);

// One line for entry, ending with "\n", that Parse reads back unchanged.
std::string FormatLine(const Entry& entry);

}  // namespace alias_file
