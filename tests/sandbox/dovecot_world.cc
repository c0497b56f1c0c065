/*
 * Sets up Dovecot inside a World: a config file with extra settings appended, a doveadm wrapper
 * bound to that config, shell lines that start the daemon and wait for it, doveadm command lines
 * that can run under faketime, and a doveconf check of the config.
 */
#include "tests/sandbox/dovecot_world.h"

#include <string>

namespace orva {
namespace sandbox {

int WriteDovecotConfig(const World& world, const std::string& extra) {
  return world.WriteFile(kDovecotConfig,
                         "protocols =\n"
                         "base_dir = /run/dovecot\n"
                         "state_dir = /var/packages/Brevant-Server/target/var/dovecot\n"
                         "log_path = /var/log/dovecot.log\n"
                         "ssl = no\n"
                         "first_valid_uid = 1000\n"
                         "mail_location = maildir:/var/packages/Brevant-Server/target/var/mail/%{uid}/Maildir\n"
                         "passdb {\n  driver = passwd\n}\n"
                         "userdb {\n  driver = passwd\n}\n"
                         // The save date of each message as Dovecot saw it when saving (under
                         // a clock moved back by a test) rather than the file's change time.
                         "mail_always_cache_fields = date.save\n" +
                             extra);
}

int InstallDoveadm(const World& world) {
  // The wrapper passes every argument through with "$@", so scripts in the node can call kDoveadm
  // without naming the config.
  return world.WriteFile(kDoveadm, std::string("#!/bin/sh\nexec /usr/bin/doveadm -c ") + kDovecotConfig + " \"$@\"\n",
                         0755);
}

std::string StartDovecotLines() {
  // Exits 90 if dovecot fails to start. It then polls for the auth-userdb socket up to 200 times,
  // 0.05 s apart (about 10 s), before exiting 91.
  return std::string("/usr/sbin/dovecot -c ") + kDovecotConfig +
         " || exit 90\n"
         "i=0\n"
         "until [ -S /run/dovecot/auth-userdb ]; do\n"
         "  i=$((i+1)); [ $i -gt 200 ] && { echo 'dovecot did not start' >&2; exit 91; }\n"
         "  sleep 0.05\n"
         "done\n";
}

std::string DoveadmCommand(const std::string& args, const std::string& faketime_spec) {
  std::string command = std::string("/usr/bin/doveadm -c ") + kDovecotConfig + " " + args;
  if (faketime_spec.empty()) return command;
  // Dovecot clears its environment for the processes it starts, so LD_PRELOAD and FAKETIME are
  // kept to let the faked clock reach them. An empty spec returns the plain command.
  return "DOVECOT_PRESERVE_ENVS='LD_PRELOAD FAKETIME' faketime -f '" + faketime_spec + "' " + command;
}

RunResult CheckDovecotConfig(const World& world) {
  // doveconf -n parses the config and prints only its non-default settings, so a bad config shows
  // up in the result.
  return world.Run("/usr/bin/doveconf", {"-n", "-c", kDovecotConfig});
}

}  // namespace sandbox
}  // namespace orva
