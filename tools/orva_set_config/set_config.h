// What the commands of orva_set_config share: the package's configuration
// paths of the node's servers, writing a configuration file by replacement,
// running Postfix's and Dovecot's programs, and the commands themselves (one
// function per command word, listed in main.cc's table).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace set_config {

constexpr char kPostfixDir[] = "/var/packages/Brevant-Server/target/etc/postfix";
constexpr char kDovecotDir[] = "/var/packages/Brevant-Server/target/etc/dovecot";
constexpr char kDovecotConf[] = "/var/packages/Brevant-Server/target/etc/dovecot/dovecot.conf";
constexpr char kEtcDir[] = "/var/packages/Brevant-Server/target/etc";
constexpr char kMultiDomainDir[] = "/var/packages/Brevant-Server/target/etc/multidomain";
// Maps the map commands write and main.cf names.
constexpr char kVirtualAliasMap[] = "/var/packages/Brevant-Server/target/etc/virtual_alias";
constexpr char kSystemAliasMap[] = "/var/packages/Brevant-Server/target/etc/multidomain/system_alias_maps";
// The run folder of the node's servers (root's, made by the control scripts)
// and the sockets in it. Dovecot keeps its own: the supervisor's watchdog
// finds its master pid at "/var/run/dovecot/master.pid", and the group cache
// lies beside it.
constexpr char kNodeRunDir[] = "/run/brevant_server_node";
constexpr char kDovecotBaseDir[] = "/run/dovecot";
constexpr char kLmtpSocket[] = "/run/dovecot/lmtp";
constexpr char kAuthSocket[] = "/run/dovecot/auth-client";
constexpr char kMilterSocket[] = "/run/brevant_server_node/mimedefang.sock";
// The package's wrappers of Postfix's map compilers.
constexpr char kPostmap[] = "/var/packages/Brevant-Server/target/sbin/postmap";
constexpr char kPostalias[] = "/var/packages/Brevant-Server/target/sbin/postalias";
// The domain that local delivery is addressed to: every mail address
// becomes "<user>@localhost", which Postfix's local delivery hands to
// Dovecot over LMTP.
constexpr char kDeliveryDomain[] = "localhost";

// Replaces the file at path with content (temporary file in its folder,
// synced, renamed), creating the folder (0755) when it is missing. A new
// file gets mode; a file in place keeps its owner and mode unless
// keep_attributes is false. 0, negative on failure (logged).
int WriteConfigFile(const std::string& path, const std::string& content, mode_t mode = 0644,
                    bool keep_attributes = true);

// Runs the program at path with args and waits: its exit status, negative
// when it did not run.
int RunProgram(const char* path, const std::vector<std::string>& args);

// Compiles the lookup table at path with the package's postmap (or postalias
// for an aliases(5) file). 0, negative on failure (logged).
int CompileMap(const std::string& path, bool aliases = false);

// Has the running Postfix (Dovecot) read its configuration again; nothing
// when it is stopped. A failed reload is logged; the result is 0 either way,
// since the written files take effect at the next start.
int ReloadPostfixIfRunning();
int ReloadDovecotIfRunning();

// "<user>@localhost" for a user name, with the local part quoted as
// RFC 5321 wants when the name is not a plain dot-atom (e.g. "CORP\bob").
std::string DeliveryAddress(const std::string& user);

// True for a domain name that may stand in a configuration line: letters,
// digits, "-", "." and UTF-8 (bytes of 0x80 and above), not empty.
bool IsDomainName(const std::string& name);

// The mail domains: the primary domain ("smtp_main_domain") and the domains
// of the domain store, each once and an internationalised one also in its
// punycode form, names that are not domain names left out (logged). With
// primary_forms, how many of the first entries are the primary domain's
// forms (0 when it is unset or no domain name). 0, negative when the settings
// cannot be read (logged).
int MailDomains(std::vector<std::string>* domains, size_t* primary_forms = nullptr);

// The commands; each returns 0 on success, negative on failure (logged).
int ConfigurePostfix();
int ConfigureDovecot();
int RegenerateDomainAliases();
int RegenerateVirtualAliases();
int RegenerateLocalRecipients();

}  // namespace set_config
