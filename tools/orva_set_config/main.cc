// orva_set_config: writes the configuration of the node's mail servers
// (Postfix, Dovecot) and the lookup tables derived from the directory and
// the configuration store, then has a running server read what changed.
//
//   orva_set_config COMMAND
//
// Commands (docs/mail-node/config.md gives every file):
//   postfix            P/etc/postfix/main.cf, master.cf, header_checks; the
//                      tables main.cf names are made when missing; Postfix
//                      is reloaded when it runs
//   dovecot            P/etc/dovecot/dovecot.conf and conf.d/; Dovecot is
//                      reloaded when it runs
//   domain_alias       the per-domain and system alias maps (postalias)
//   virtual_alias      the map of every user address to local delivery
//   local_recipients   the valid-user list, refreshed from the directory
//   mimedefang         P/etc/mimedefang/settings.json, the content filter's
//                      disclaimers; the filter reads it again when it changes
//   all                every command above, in the table's order
// (P is /var/packages/Brevant-Server/target.) Files are replaced whole;
// Postfix picks up changed tables by itself.
//
// Output: nothing but the usage text; log lines go to the mail log.
// Exit status: 0 success; 1 when a command failed (with "all": when any
// failed, the others still run); 255 for a usage error.
#include <stdio.h>
#include <string.h>

#include "common/log_line.h"
#include "tools/orva_set_config/mimedefang_config.h"
#include "tools/orva_set_config/set_config.h"

namespace {

struct Command {
  const char* name;
  int (*run)();
};

// One row per command; "all" runs them in this order: the servers'
// configuration first (the map compilers read main.cf), then the maps.
const Command kCommands[] = {
    {"postfix", set_config::ConfigurePostfix},
    {"dovecot", set_config::ConfigureDovecot},
    {"domain_alias", set_config::RegenerateDomainAliases},
    {"virtual_alias", set_config::RegenerateVirtualAliases},
    {"local_recipients", set_config::RegenerateLocalRecipients},
    {"mimedefang", set_config::ConfigureMimeDefang},
};

int Usage() {
  printf("usage: orva_set_config {all");
  for (const Command& command : kCommands) printf("|%s", command.name);
  printf("}\n");
  return -1;
}

int RunCommand(const Command& command) {
  if (command.run() == 0) return 0;
  MAILLOG(LOG_ERROR_LEVEL, "%s failed", command.name);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) return Usage();
  if (strcmp(argv[1], "all") == 0) {
    int status = 0;
    for (const Command& command : kCommands) {
      if (RunCommand(command) != 0) status = 1;
    }
    return status;
  }
  for (const Command& command : kCommands) {
    if (strcmp(argv[1], command.name) == 0) return RunCommand(command);
  }
  return Usage();
}
