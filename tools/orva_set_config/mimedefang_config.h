// The "mimedefang" command of orva_set_config: the settings the content
// filter (P/etc/mimedefang/mimedefang-filter) reads, generated from the
// MimeDefang settings of the store.
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

namespace set_config {

constexpr char kMimeDefangSettings[] = "/var/packages/Brevant-Server/target/etc/mimedefang/settings.json";

// The filter's settings as JSON text:
//   {"disclaimer_enabled": BOOL,
//    "disclaimers": [{"name": N, "domains": [D...], "text": T, "html": H}, ...]}
// from the switch and the stored disclaimer list. Each stored disclaimer is
// an object with "name", "text" (plain text), "html" (optional; the filter
// makes one from the text when it is empty) and "domains" (the sender
// domains it is for; missing or empty: every mail domain of the node);
// one with "enabled" false is left out, as are domain names that are not
// domain names. Domains are lower case.
std::string MimeDefangSettingsText(bool enabled, const Json::Value& disclaimers,
                                   const std::vector<std::string>& mail_domains);

// Writes kMimeDefangSettings (0644; nothing in it is secret) from the store.
// The filter reads the file again when it changes, so nothing is reloaded.
// 0, negative when the settings cannot be read or the file written
// (logged); a list that cannot be read leaves the file as it was.
int ConfigureMimeDefang();

}  // namespace set_config
