// orva_disclaimer_migrate: carries the disclaimer list over from older
// package versions.
//
// Command line: orva_disclaimer_migrate upgrade|upgrade_v2
//   upgrade     moves the list from the old key "mimedefang_disclaimers"
//               into the settings object
//   upgrade_v2  reads the list and writes it back in the current form; a
//               list that cannot be read, or is stored in a form this
//               version does not know (a later version's), stays as it is
// Output: none.
// Exit status: 0; 255 when the old key or the list cannot be read, when the
// list cannot be stored, or for any other command line.
#include <jsoncpp/json/json.h>

#include <cstring>
#include <string>

#include "common/log_line.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/settings.h"

namespace {

int upgrade() {
  Json::Reader reader;
  MimeDefang mimedefang;
  Json::Value disclaimers(Json::arrayValue);
  std::string text;
  if (mailConfGet("mimedefang_disclaimers", text) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to get the disclamer of old version");
    return -1;
  }
  // Text that does not parse leaves what the reader made of it.
  reader.parse(text, disclaimers, true);
  return mimedefang.SetSystemAllDisclaimerList(disclaimers) < 0 ? -1 : 0;
}

int upgradeV2() {
  MimeDefang mimedefang;
  Json::Value disclaimers;
  // Writing back what could not be read would store an empty list over it.
  if (mimedefang.GetSystemAllDisclaimerList(disclaimers) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Failed to read the disclaimer list, left as it is");
    return -1;
  }
  return mimedefang.SetSystemAllDisclaimerList(disclaimers) < 0 ? -1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return -1;
  if (strcmp(argv[1], "upgrade") == 0) return upgrade();
  if (strcmp(argv[1], "upgrade_v2") == 0) return upgradeV2();
  return -1;
}
