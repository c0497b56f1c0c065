/*
 * Sets up a real Postfix in a world, with Dovecot as its SASL backend. PrepareRealPostfix writes
 * main.cf, master.cf, Dovecot's configuration, the password file and a Python SMTP client, then
 * installs the postmap wrapper. Scenarios then use the shell helpers from
 * RealPostfixScenarioHelpers. They start both daemons and wait for port 25 and the auth socket,
 * send mail with the client, and list the envelopes left in the queue. PostmapQuery uses the same
 * configuration folder, looking up keys in one scenario with one output line per key.
 */
#include "tests/sandbox/real_postfix.h"

#include <gtest/gtest.h>

namespace orva {
namespace sandbox {
namespace {

constexpr char kQueueDir[] = "/var/spool/orva-postfix";
constexpr char kDataDir[] = "/var/lib/orva-postfix";
constexpr char kDovecotDir[] = "/var/lib/orva-dovecot";
constexpr char kClient[] = "/tmp/orva_smtp_send.py";

// A main.cf fit for postmap alone. The world's passwd has no "nobody",
// Postfix's default unprivileged account.
constexpr char kMapOnlyMainCf[] = "compatibility_level = 3.6\ndefault_privs = daemon\n";

constexpr char kMasterCf[] =
    "127.0.0.1:25 inet n - n - - smtpd\n"
    "cleanup unix n - n - 0 cleanup\n"
    "rewrite unix - - n - - trivial-rewrite\n"
    "anvil unix - - n - 1 anvil\n"
    "bounce unix - - n - 0 bounce\n"
    "defer unix - - n - 0 bounce\n"
    "trace unix - - n - 0 bounce\n"
    "proxymap unix - - n - - proxymap\n";

// The arguments are LOGIN PASSWORD SENDER RECIPIENT...; a login of "-" skips AUTH. Any non-ASCII
// address makes the client request SMTPUTF8. It prints "sent <sender>", or "refused <sender>
// <code>" with the lowest recipient code, such as 554.
constexpr char kClientScript[] = R"PY(import smtplib, sys
login, password, sender, recipients = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
utf8 = not all(text.isascii() for text in [sender] + recipients)
client = smtplib.SMTP("127.0.0.1", 25, timeout=20)
client.ehlo("client.example.net")
if login != "-":
    client.login(login, password)
try:
    client.sendmail(sender, recipients, b"Subject: test\r\n\r\nhello\r\n",
                    mail_options=["SMTPUTF8"] if utf8 else [])
    print("sent", sender)
except smtplib.SMTPRecipientsRefused as error:
    print("refused", sender, min(code for code, _ in error.recipients.values()))
except smtplib.SMTPResponseException as error:
    print("refused", sender, error.smtp_code)
client.quit()
)PY";

}  // namespace

int InstallPackagePostmap(World& world) {
  const std::string main_cf = std::string(kPostfixConfigDir) + "/main.cf";
  // The minimal main.cf is written only when none exists, so a full configuration from
  // PrepareRealPostfix is kept.
  if (!world.Exists(main_cf) && world.WriteFile(main_cf, kMapOnlyMainCf) != 0) return -1;
  return world.WriteFile(std::string(kSbinDir) + "/postmap",
                         std::string("#!/bin/sh\nexec /usr/sbin/postmap -c ") + kPostfixConfigDir + " \"$@\"\n", 0755);
}

std::vector<std::string> PostmapQuery(const World& world, const std::string& map,
                                      const std::vector<std::string>& keys) {
  std::string script;
  for (const std::string& key : keys) {
    // The "|| echo '(none)'" gives every key exactly one output line, even when the lookup finds
    // nothing, so values[i] belongs to keys[i]. Keys are put inside single quotes.
    script += "postmap -c " + std::string(kPostfixConfigDir) + " -q '" + key + "' hash:" + map + " || echo '(none)'\n";
  }
  RunResult result = world.RunScenario(script);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::vector<std::string> values;
  size_t start = 0;
  // Only lines that end in a newline are kept; text after the last newline is dropped.
  for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
    values.push_back(result.out.substr(start, end - start));
  }
  return values;
}

int PrepareRealPostfix(World& world, const std::vector<std::string>& extra_main_cf,
                       const std::vector<SmtpLogin>& logins) {
  std::string main_cf = std::string(kMapOnlyMainCf) +
                        "queue_directory = " + kQueueDir + "\n"
                        "data_directory = " + kDataDir + "\n"
                        "mail_owner = postfix\nsetgid_group = postdrop\n"
                        "myhostname = mx.example.com\nmydestination =\n"
                        "alias_maps =\nalias_database =\n"
                        "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\nmynetworks = 127.0.0.0/8\n"
                        "smtputf8_enable = yes\n"
                        "smtpd_sasl_auth_enable = yes\nsmtpd_sasl_type = dovecot\nsmtpd_sasl_path = private/auth\n"
                        "smtpd_relay_restrictions = permit_sasl_authenticated, reject\n";
  // The caller's lines come after the defaults, so a repeated parameter takes the caller's value.
  for (const std::string& line : extra_main_cf) main_cf += line + "\n";
  std::string passwords;
  // Each login becomes a passwd-file line such as "alice:{PLAIN}secret", matching the passdb's
  // PLAIN scheme below.
  for (const SmtpLogin& login : logins) passwords += login.name + ":{PLAIN}" + login.password + "\n";
  const std::string dovecot = std::string(kDovecotDir);
  // protocols = none leaves Dovecot serving only auth. Its listener sits at <queue>/private/auth,
  // the path smtpd_sasl_path names relative to the queue directory, and is owned by postfix so
  // that smtpd can open it.
  const std::string dovecot_conf =
      "base_dir = /run/orva-dovecot\nstate_dir = " + dovecot + "/state\nprotocols = none\n"
      "log_path = " + dovecot + "/dovecot.log\nssl = no\ndisable_plaintext_auth = no\n"
      "auth_mechanisms = plain\n"
      "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + dovecot + "/passwords\n}\n"
      "userdb {\n  driver = static\n  args = uid=" + std::to_string(kServiceUid) + " gid=" +
      std::to_string(kServiceGid) + " home=/tmp\n}\n"
      "service auth {\n  unix_listener " + kQueueDir + "/private/auth {\n"
      "    mode = 0660\n    user = postfix\n    group = postfix\n  }\n}\n";
  // The writes stop at the first failure, and a failure is reported once as a test failure.
  if (world.WriteFile(std::string(kPostfixConfigDir) + "/main.cf", main_cf) != 0 ||
      world.WriteFile(std::string(kPostfixConfigDir) + "/master.cf", kMasterCf) != 0 ||
      world.WriteFile(dovecot + "/dovecot.conf", dovecot_conf) != 0 ||
      world.WriteFile(dovecot + "/passwords", passwords) != 0 || world.MakeDir(kDataDir) != 0 || world.MakeDir(kQueueDir) != 0 ||
      world.WriteFile(kClient, kClientScript) != 0) {
    ADD_FAILURE() << "cannot prepare the Postfix world";
    return -1;
  }
  return InstallPackagePostmap(world);
}

std::string RealPostfixScenarioHelpers() {
  // start_postfix waits up to 100 tries, 0.1 s apart, until port 25 sends a greeting byte and the
  // auth socket exists, then prints postfix=up or postfix=down. queued_envelopes prints one sorted
  // "from=<sender> to=<r1>,<r2>" line per queued file.
  return std::string(R"SH(
start_postfix() {
  chown postfix )SH") + kDataDir + R"SH(
  # Postfix makes its queue's private folder, where Dovecot puts its socket.
  postfix -c )SH" + kPostfixConfigDir + R"SH( start >/dev/null 2>&1
  dovecot -c )SH" + kDovecotDir + R"SH(/dovecot.conf
  n=0
  while [ $n -lt 100 ]; do
    if python3 -c 'import socket; socket.create_connection(("127.0.0.1", 25), 1).recv(1)' 2>/dev/null &&
       [ -S )SH" + kQueueDir + R"SH(/private/auth ]; then
      echo postfix=up; return 0
    fi
    sleep 0.1; n=$((n+1))
  done
  echo postfix=down; return 1
}
smtp_send() { python3 )SH" + kClient + R"SH( "$@"; }
queued_envelopes() {
  for f in $(find )SH" + kQueueDir + R"SH(/incoming -type f); do
    postcat -c )SH" + kPostfixConfigDir + R"SH( -e "$f" | awk '
      /^sender: / { from = $2 }
      /^recipient: / { to = to (to == "" ? "" : ",") $2 }
      END { print "from=" from " to=" to }'
  done | sort
}
)SH";
}

}  // namespace sandbox
}  // namespace orva
