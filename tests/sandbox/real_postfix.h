// Debian's real Postfix inside a sandbox world: the package's postmap (the
// host's, told where a configuration of the world is) and, for end-to-end
// tests of the generated maps, a running smtpd that authenticates its
// clients through Dovecot's SASL service.
//
// The server listens on 127.0.0.1:25 of the sandbox's own network. Its
// master.cf has no queue manager, so every accepted message stays in the
// queue's "incoming" folder, where a test reads its envelope with postcat.
// Server and Dovecot live only as long as the scenario script that started
// them (the sandbox's end kills them).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/sandbox/world.h"

namespace orva {
namespace sandbox {

// The Postfix configuration folder of the world, which the package's
// postmap reads.
constexpr char kPostfixConfigDir[] = "/var/packages/Brevant-Server/target/etc/postfix";

// Installs "/var/packages/Brevant-Server/target/sbin/postmap" as the host's
// postmap with the world's configuration folder (a main.cf fit for map
// compilation when there is none yet). 0 or negative.
int InstallPackagePostmap(World& world);

// postmap -q of each key in the hash table at the sandbox path map, through
// the package's configuration: the values in key order, "(none)" for a key
// without an entry.
std::vector<std::string> PostmapQuery(const World& world, const std::string& map,
                                      const std::vector<std::string>& keys);

// The login and password of a client of the test server.
struct SmtpLogin {
  std::string name;
  std::string password;
};

// Writes the server's main.cf (queue, ids, SASL through Dovecot, then
// extra_main_cf, "name = value" lines that may override the defaults),
// master.cf, Dovecot's configuration and its password file holding logins.
// Also installs the package's postmap over that configuration. 0 or negative.
int PrepareRealPostfix(World& world, const std::vector<std::string>& extra_main_cf,
                       const std::vector<SmtpLogin>& logins);

// Shell functions for a scenario script over a prepared world:
//   start_postfix          starts Dovecot's SASL service and Postfix, waits
//                          until port 25 answers; prints "postfix=up" or
//                          "postfix=down"
//   smtp_send LOGIN PASSWORD FROM RCPT...
//                          one message over SMTP after AUTH PLAIN (LOGIN "-"
//                          sends without AUTH); prints "sent FROM" or
//                          "refused FROM <SMTP code>"; a non-ASCII FROM or
//                          RCPT is sent with SMTPUTF8
//   queued_envelopes       prints "from=<sender> to=<recipient>,<recipient>"
//                          per message in the queue, sorted
std::string RealPostfixScenarioHelpers();

}  // namespace sandbox
}  // namespace orva
