// "postfix": Postfix's main.cf, master.cf and header checks in the
// package's configuration folder, from the settings and the domain store.
//
// The primary domain is one of Postfix's local domains, with localhost and
// the node's own name: its recipients are the valid-user list and the system
// aliases, so a user of the directory receives mail at the primary domain as
// soon as the valid-user list names the user. Mail for the other mail domains
// (virtual alias domains) is rewritten by the virtual alias maps to
// "<user>@localhost"; the same maps give the primary domain's further
// addresses. Local delivery hands every message to Dovecot over LMTP.
// Clients authenticate through Dovecot's SASL service. The lookup tables
// main.cf names are created empty and compiled when they do not exist yet,
// because Postfix refuses to run with a missing table.
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/strutil.h"
#include "common/platform/olibc_file.h"
#include "tools/orva_set_config/set_config.h"

namespace set_config {
namespace {

const char kLoginMap[] = "/var/packages/Brevant-Server/target/etc/login_map";
const char kValidUserList[] = "/var/packages/Brevant-Server/target/etc/valid_user_list";
const char kSenderBcc[] = "/var/packages/Brevant-Server/target/etc/bcc/sender_bcc";
const char kRecipientBcc[] = "/var/packages/Brevant-Server/target/etc/bcc/recipient_bcc";
const char kMailLog[] = "/var/packages/Brevant-Server/target/var/log/postfix.log";
// Who may send as an address of the primary domain: the user of its name.
const char kPrimaryLogins[] = "/var/packages/Brevant-Server/target/etc/postfix/primary_domain_logins";

// Debian's services without chroot, and postlogd for maillog_file.
const char kMasterCf[] =
    "# Written by orva_set_config postfix; replaced whole on every run.\n"
    "# service type  private unpriv  chroot  wakeup  maxproc command\n"
    "smtp      inet  n       -       n       -       -       smtpd\n"
    "pickup    unix  n       -       n       60      1       pickup\n"
    "cleanup   unix  n       -       n       -       0       cleanup\n"
    "qmgr      unix  n       -       n       300     1       qmgr\n"
    "tlsmgr    unix  -       -       n       1000?   1       tlsmgr\n"
    "rewrite   unix  -       -       n       -       -       trivial-rewrite\n"
    "bounce    unix  -       -       n       -       0       bounce\n"
    "defer     unix  -       -       n       -       0       bounce\n"
    "trace     unix  -       -       n       -       0       bounce\n"
    "verify    unix  -       -       n       -       1       verify\n"
    "flush     unix  n       -       n       1000?   0       flush\n"
    "proxymap  unix  -       -       n       -       -       proxymap\n"
    "proxywrite unix -       -       n       -       1       proxymap\n"
    "smtp      unix  -       -       n       -       -       smtp\n"
    "relay     unix  -       -       n       -       -       smtp\n"
    "showq     unix  n       -       n       -       -       showq\n"
    "error     unix  -       -       n       -       -       error\n"
    "retry     unix  -       -       n       -       -       error\n"
    "discard   unix  -       -       n       -       -       discard\n"
    "local     unix  -       n       n       -       -       local\n"
    "virtual   unix  -       n       n       -       -       virtual\n"
    "lmtp      unix  -       -       n       -       -       lmtp\n"
    "anvil     unix  -       -       n       -       1       anvil\n"
    "scache    unix  -       -       n       -       1       scache\n"
    "postlog   unix-dgram n  -       n       -       1       postlogd\n";

// Every Subject header is logged (with sender and recipient) for the log
// collector.
const char kHeaderChecks[] = "/^Subject:/ WARN\n";

struct Map {
  std::string path;
  bool aliases;  // an aliases(5) file, compiled with postalias
};

// Creates the map empty when it has no text yet and compiles it when it has
// no compiled form. 0, negative (logged).
int EnsureMap(const Map& map) {
  if (!OLIBCFileExist(map.path.c_str()) && WriteConfigFile(map.path, "") < 0) return -1;
  if (OLIBCFileExist((map.path + ".db").c_str())) return 0;
  return CompileMap(map.path, map.aliases);
}

std::string HashList(const std::vector<Map>& maps) {
  std::string list;
  for (const Map& map : maps) list += (list.empty() ? "hash:" : ", hash:") + map.path;
  return list;
}

// The per-domain alias maps, then the per-domain catch-all maps (an address
// of any alias map goes before a catch-all), of the domain store's domains.
std::vector<Map> DomainAliasMaps(Postfix& settings) {
  const std::map<int, std::string> domains = settings.GetMultiDomainMap();
  std::vector<Map> maps;
  for (const char* kind : {"/local_alias_maps_", "/local_catchall_maps_"}) {
    for (const auto& domain : domains) {
      maps.push_back({std::string(kMultiDomainDir) + kind + std::to_string(domain.first), true});
    }
  }
  return maps;
}

// The regexp table that gives each address of the primary domain (in every
// form) the login of the user it names.
std::string PrimaryLogins(const std::vector<std::string>& primary_forms) {
  std::string table = "# Written by orva_set_config postfix; replaced whole on every run.\n";
  for (const std::string& domain : primary_forms) {
    std::string pattern;
    for (char c : domain) {
      if (c == '.') pattern += '\\';
      pattern += c;
    }
    table += "/^([^@]+)@" + pattern + "$/ ${1}\n";
  }
  return table;
}

std::string MainCf(const std::vector<std::string>& domains, size_t primary_forms, bool restrict_sender,
                   const std::vector<Map>& virtual_maps, const Map& system_aliases) {
  const std::string primary = domains.empty() ? "localdomain" : domains.front();
  const std::vector<std::string> local(domains.begin(), domains.begin() + primary_forms);
  const std::vector<std::string> virtual_domains(domains.begin() + primary_forms, domains.end());
  std::string cf =
      "# Written by orva_set_config postfix; replaced whole on every run.\n"
      "compatibility_level = 3.6\n"
      "queue_directory = /var/spool/postfix\n"
      "data_directory = /var/lib/postfix\n"
      "maillog_file = " + std::string(kMailLog) + "\n"
      "myhostname = mail." + primary + "\n"
      "mydomain = " + primary + "\n"
      "myorigin = $myhostname\n"
      "inet_interfaces = all\n"
      "mynetworks_style = host\n"
      "smtputf8_enable = yes\n"
      "biff = no\n"
      "append_dot_mydomain = no\n"
      "\n# Local delivery: the primary domain, the node's own name and localhost;\n"
      "# their users are the valid-user list and the system aliases.\n"
      "mydestination = " + StringJoin(local, ", ") + (local.empty() ? "" : ", ") + "$myhostname, " +
      kDeliveryDomain + "\n"
      "alias_maps = hash:" + system_aliases.path + "\n"
      "alias_database = hash:" + system_aliases.path + "\n"
      "local_recipient_maps = hash:" + kValidUserList + ", $alias_maps\n"
      "mailbox_transport = lmtp:unix:" + kLmtpSocket + "\n"
      "\n# The mail domains: every address is a virtual alias of a user.\n"
      "virtual_alias_domains = " + StringJoin(virtual_domains, ", ") + "\n"
      "virtual_alias_maps = " + HashList(virtual_maps) + "\n"
      "\n# Authentication through Dovecot.\n"
      "smtpd_sasl_auth_enable = yes\n"
      "smtpd_sasl_type = dovecot\n"
      "smtpd_sasl_path = " + kAuthSocket + "\n"
      "broken_sasl_auth_clients = yes\n"
      "smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination\n";
  if (restrict_sender) {
    cf += "smtpd_sender_login_maps = hash:" + std::string(kLoginMap) +
          (primary_forms ? std::string(", regexp:") + kPrimaryLogins : std::string()) +
          "\n"
          "smtpd_sender_restrictions = reject_sender_login_mismatch\n";
  }
  cf += "\n# Copies of mail by sender and recipient.\n"
        "sender_bcc_maps = hash:" + std::string(kSenderBcc) + "\n"
        "recipient_bcc_maps = hash:" + kRecipientBcc + "\n"
        "\n# The content filter scans every message: while it is down, mail is\n"
        "# deferred (the sender retries), never accepted unscanned.\n"
        "smtpd_milters = unix:" + kMilterSocket + "\n"
        "non_smtpd_milters = $smtpd_milters\n"
        "milter_default_action = tempfail\n"
        "\nheader_checks = regexp:" + kPostfixDir + "/header_checks\n";
  return cf;
}

}  // namespace

int ConfigurePostfix() {
  Postfix settings;
  if (settings.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "postfix setting load fail");
    return -1;
  }
  const bool restrict_sender = boost::any_cast<Value<bool>>(settings.Get("restrict_sender")).value;
  std::vector<std::string> domains;
  size_t primary_forms = 0;
  if (MailDomains(&domains, &primary_forms) < 0) return -1;
  const std::vector<std::string> primary(domains.begin(), domains.begin() + primary_forms);

  const Map system_aliases = {kSystemAliasMap, true};
  std::vector<Map> virtual_maps = {{kVirtualAliasMap, false}};
  for (const Map& map : DomainAliasMaps(settings)) virtual_maps.push_back(map);
  const std::string dir = kPostfixDir;
  if (WriteConfigFile(dir + "/header_checks", kHeaderChecks) < 0 ||
      WriteConfigFile(dir + "/master.cf", kMasterCf) < 0 ||
      WriteConfigFile(kPrimaryLogins, PrimaryLogins(primary)) < 0 ||
      WriteConfigFile(dir + "/main.cf", MainCf(domains, primary_forms, restrict_sender, virtual_maps, system_aliases)) <
          0) {
    return -1;
  }
  // The tables are compiled with the configuration just written.
  std::vector<Map> maps = virtual_maps;
  maps.push_back(system_aliases);
  maps.push_back({kValidUserList, false});
  maps.push_back({kSenderBcc, false});
  maps.push_back({kRecipientBcc, false});
  if (restrict_sender) maps.push_back({kLoginMap, false});
  int rc = 0;
  for (const Map& map : maps) {
    if (EnsureMap(map) < 0) rc = -1;
  }
  MAILLOG(LOG_NOTE_LEVEL, "postfix configuration written (%zu domains, sender restriction %s)", domains.size(),
          restrict_sender ? "on" : "off");
  ReloadPostfixIfRunning();
  return rc;
}

}  // namespace set_config
