// orva_notify: sends an administrator notification of the appliance with
// the placeholder values given on the command line.
//
// Command line: orva_notify [-e EVENT] [-h] KEY=VALUE ...
//   -e EVENT   the notification tag (the last one wins)
//   KEY=VALUE  the placeholder KEY (exactly the text before the first "=")
//              gets VALUE (the rest, possibly empty); a key given twice keeps
//              its first value
// Output: the usage text (the platform banner, then three lines) on standard
// output for -h and with every failure.
// Exit status: 0 when the notification was handed to the platform, 255
// otherwise.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "common/log_line.h"
#include "common/package_paths.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/olibc_str.h"
#include "common/platform/orva_notify.h"

namespace {

constexpr int kHashCapacity = 1024;
// Keys and values are held in buffers of this size, terminating NUL
// included; a longer one is refused rather than cut.
constexpr size_t kFieldBuffer = 512;

void usage() {
  OLIBCCopyright();
  printf("Orvanta BrevantServer Send Notification Tool\n");
  printf("A command line tool to send notification in Tavik.\n");
  printf("Usage: orva_notify [-e EVENT] KEY=VALUE ....\n\n");
}

int fail() {
  usage();
  return -1;
}

// Splits KEY=VALUE at its first "=" into the map; the first value of a key
// stays. False for an argument without "=" or with a part too long.
bool addPair(const std::string& argument, std::map<std::string, std::string>* placeholders) {
  std::string::size_type equals = argument.find('=');
  if (equals == std::string::npos) return false;
  std::string key = argument.substr(0, equals), value = argument.substr(equals + 1);
  if (key.size() >= kFieldBuffer || value.size() >= kFieldBuffer) {
    MAILLOG(LOG_ERROR_LEVEL, "placeholder longer than %zu bytes", kFieldBuffer - 1);
    return false;
  }
  placeholders->insert({key, value});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string event;
  std::map<std::string, std::string> placeholders;
  int option;
  opterr = 0;  // the usage text says it all
  while ((option = getopt(argc, argv, "e:h")) != -1) {
    switch (option) {
      case 'e':
        event = optarg;
        break;
      case 'h':
        usage();
        break;
      default:
        return fail();
    }
  }
  if (event.empty()) return fail();
  for (int i = optind; i < argc; ++i) {
    if (!addPair(argv[i], &placeholders)) return fail();
  }

  POLIBC_SZHASH hash = OLIBCSzHashAlloc(kHashCapacity);
  if (!hash) return fail();
  for (const auto& pair : placeholders) {
    if (OLIBCSzHashSetValue(hash, pair.first.c_str(), pair.second.c_str()) < 0) {
      OLIBCSzHashFree(hash);
      return fail();
    }
  }
  int rc = ORVASysNotifySendNotificationCustomized(event.c_str(), orva::kNotifyTextsDir,
                                                   orva::kNotifyFilterFile, hash, 0);
  OLIBCSzHashFree(hash);
  if (rc < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "send notify fail");
    return fail();
  }
  return 0;
}
