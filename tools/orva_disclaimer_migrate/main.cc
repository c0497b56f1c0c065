// orva_disclaimer_migrate: carries the disclaimer list over from older
// package versions.
//
// Command line: orva_disclaimer_migrate upgrade|upgrade_v2
//   upgrade     moves the list from the old key "mimedefang_disclaimers"
//               into the settings object
//   upgrade_v2  reads the list and writes it back in the current form
// Output: none.
// Exit status: 0; 255 when the old key cannot be read, or for any other
// command line.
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
  mimedefang.SetSystemAllDisclaimerList(disclaimers);
  return 0;
}

int upgradeV2() {
  MimeDefang mimedefang;
  Json::Value disclaimers;
  mimedefang.GetSystemAllDisclaimerList(disclaimers);
  mimedefang.SetSystemAllDisclaimerList(disclaimers);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return -1;
  if (strcmp(argv[1], "upgrade") == 0) return upgrade();
  if (strcmp(argv[1], "upgrade_v2") == 0) return upgradeV2();
  return -1;
}
