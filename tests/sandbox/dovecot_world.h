// Debian's real Dovecot in a sandbox world: a configuration of the test's
// own at the package's path, the package's doveadm (the real one reading that
// configuration), and the shell lines that start Dovecot inside a scenario.
//
// Dovecot runs only inside one World::RunScenario: start it with
// StartDovecotLines(), then run the program under test and doveadm in the
// same script; the sandbox ends every process with the script.
#pragma once

#include <string>

#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {

// The Dovecot configuration of the package in a world.
constexpr const char kDovecotConfig[] = "/var/packages/Brevant-Server/target/etc/dovecot/dovecot.conf";
constexpr const char kDovecotConfDir[] = "/var/packages/Brevant-Server/target/etc/dovecot/conf.d";
// The package's doveadm, where the programs run it.
constexpr const char kDoveadm[] = "/var/packages/Brevant-Server/target/bin/doveadm";

// Writes kDovecotConfig: no listeners, state and logs inside the world,
// users from the world's passwd, each user's Maildir in the user's mail
// directory ("/var/packages/Brevant-Server/target/var/mail/<uid>/Maildir"),
// followed by `extra` (e.g. "!include conf.d/10-mail.conf\n"). 0 or
// negative.
int WriteDovecotConfig(const World& world, const std::string& extra = "");

// Installs kDoveadm: runs /usr/bin/doveadm with kDovecotConfig. 0 or negative.
int InstallDoveadm(const World& world);

// Shell lines that start Dovecot and wait until it answers user lookups
// (fails the script after 10 s).
std::string StartDovecotLines();

// Shell text that runs Debian's doveadm on the world's configuration with
// `args`, under faketime with `faketime_spec` when it is not empty (Dovecot
// is told to keep the preloaded clock in its cleaned environment).
std::string DoveadmCommand(const std::string& args, const std::string& faketime_spec = "");

// `doveconf -n -c kDovecotConfig`: exit status 0 and the effective settings
// when Dovecot accepts the configuration.
RunResult CheckDovecotConfig(const World& world);

}  // namespace sandbox
}  // namespace orva
