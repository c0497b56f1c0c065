// orva_alias_io: imports aliases from a file into one domain of the alias
// database, or exports one domain's aliases to a file, in the alias list
// format of docs/alias-file.md.
//
//   orva_alias_io import <import_path> <import_domain>
//   orva_alias_io export <export_path> <export_domain>
//
// The domain is a domain id in decimal (text without digits counts as 0).
// Exit status: 255 when the alias database cannot be loaded or the import
// or export fails; otherwise the result of saving the database (0).
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/log_line.h"
#include "common/mailsvc/alias.h"
#include "common/mailsvc/alias_db.h"

namespace {

const char kUsage[] = "tools for alias import/export\n\timport import_path import_domain\n\texport export_path export_domain";

int Transfer(bool import, const char* path, const char* domain_text) {
  const int domain_id = static_cast<int>(strtol(domain_text, nullptr, 10));
  Alias alias(kAliasDBPath);
  if (alias.load() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "alias load fail");
    return 255;
  }
  if (import) {
    if (alias.ImportAlias(path, domain_id) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "alias import fail");
      return 255;
    }
  } else if (alias.ExportAlias(path, domain_id) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "alias export fail");
    return 255;
  }
  return alias.save();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) {
    const std::string command = argv[1];
    if (command == "import") return Transfer(true, argv[2], argv[3]);
    if (command == "export") return Transfer(false, argv[2], argv[3]);
  }
  puts(kUsage);
  return 255;
}
