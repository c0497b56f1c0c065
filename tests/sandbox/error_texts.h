// The error lines (mail.err) of a sandboxed run, in a form a test compares
// whole: "<source>: <text>", without the line number that follows the source
// and changes with every edit of the program.
#pragma once

#include <string>
#include <vector>

#include "tests/sandbox/run.h"

namespace orva {
namespace sandbox {

// Every error line, in order. A line without a "<source>:<line> " prefix is
// kept whole.
std::vector<std::string> ErrorTexts(const RunResult& result);
// Only the lines of source, without the "<source>: " part.
std::vector<std::string> ErrorTexts(const RunResult& result, const std::string& source);

}  // namespace sandbox
}  // namespace orva
