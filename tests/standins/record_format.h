// The stand-ins' shared state inside a sandbox world, and the format of their
// record lines. Written by the stand-in program, read by the harness.
//
// Record file: one line per run of any stand-in, fields separated by a tab:
//   name, real uid, effective uid, real gid, effective gid, standard input
//   (empty unless captured), then argv[1], argv[2], ...
// Each field is escaped so that it holds no tab and no newline: "\\" for a
// backslash, "\t" for a tab, "\n" for a newline.
//
// Control files, keyed by the stand-in's name N (all optional):
//   N.exit    exit status (decimal, default 0)
//   N.stdout  text printed on standard output, as is
//   N.stderr  text printed on standard error, as is
//   N.stdin   present: standard input is read to its end and recorded
//   N.sleep   seconds to sleep before ending (decimal)
//   N.sh      shell script run last with the stand-in's arguments (/bin/sh
//             N.sh ARGS...); its status becomes the stand-in's
#pragma once

#include <string>
#include <vector>

namespace orva {
namespace standin {

// Paths inside the sandbox.
constexpr const char kStateDir[] = "/run/orva-standins";
constexpr const char kRecordFile[] = "/run/orva-standins/records";
constexpr const char kControlDir[] = "/run/orva-standins/control";

// The field with backslash, tab and newline escaped.
std::string EscapeField(const std::string& field);

// One record line (without its newline) split into unescaped fields.
std::vector<std::string> SplitRecord(const std::string& line);

}  // namespace standin
}  // namespace orva
