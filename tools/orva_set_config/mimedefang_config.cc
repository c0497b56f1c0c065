// The "mimedefang" command of orva_set_config (mimedefang_config.h).
#include "tools/orva_set_config/mimedefang_config.h"

#include <ctype.h>

#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/settings.h"
#include "common/tool_frame.h"
#include "tools/orva_set_config/set_config.h"

namespace set_config {
namespace {

// Applies tolower to each byte, cast to unsigned char first so that bytes above 127 never reach
// tolower as negative values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Any missing or non-string value becomes an empty string, so name, text and html are always
// strings in the output.
std::string Text(const Json::Value& item, const char* key) {
  const Json::Value& value = item[key];
  return value.isString() ? value.asString() : std::string();
}

Json::Value Domains(const Json::Value& item, const std::vector<std::string>& mail_domains) {
  Json::Value domains(Json::arrayValue);
  const Json::Value& listed = item["domains"];
  if (listed.isArray()) {
    for (const Json::Value& domain : listed) {
      if (domain.isString() && IsDomainName(domain.asString())) domains.append(Lower(domain.asString()));
    }
  }
  // Falls back when no listed entry survives IsDomainName, as with a missing or empty list, so a
  // disclaimer always covers some domain whenever the node has mail domains.
  if (domains.empty()) {
    for (const std::string& domain : mail_domains) domains.append(Lower(domain));
  }
  return domains;
}

}  // namespace

std::string MimeDefangSettingsText(bool enabled, const Json::Value& disclaimers,
                                   const std::vector<std::string>& mail_domains) {
  Json::Value settings(Json::objectValue);
  settings["disclaimer_enabled"] = enabled;
  settings["disclaimers"] = Json::Value(Json::arrayValue);
  // A list that is not an array gives an empty "disclaimers" array rather than an error.
  if (disclaimers.isArray()) {
    for (const Json::Value& item : disclaimers) {
      if (!item.isObject()) continue;
      const Json::Value& on = item["enabled"];
      // Only an explicit false drops the disclaimer; a missing or non-boolean "enabled" keeps it.
      if (on.isBool() && !on.asBool()) continue;
      Json::Value disclaimer(Json::objectValue);
      disclaimer["name"] = Text(item, "name");
      disclaimer["domains"] = Domains(item, mail_domains);
      disclaimer["text"] = Text(item, "text");
      disclaimer["html"] = Text(item, "html");
      settings["disclaimers"].append(disclaimer);
    }
  }
  return Json::StyledWriter().write(settings);
}

int ConfigureMimeDefang() {
  MimeDefang mimedefang;
  if (mimedefang.LoadSettings() < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot load the MimeDefang settings");
    return -1;
  }
  // The pointer form of any_cast yields null when the stored value is not a Value<bool>, and the
  // call at 413 then treats the switch as off.
  const Value<bool>* enabled = boost::any_cast<Value<bool>>(&mimedefang.Get("mimedefang_enable"));
  Json::Value disclaimers;
  // This fails before anything is written, so the file on disk stays as it was.
  if (mimedefang.GetSystemAllDisclaimerList(disclaimers) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot read the disclaimer list, %s left as it was", kMimeDefangSettings);
    return -1;
  }
  std::vector<std::string> mail_domains;
  if (MailDomains(&mail_domains) < 0) return -1;
  const std::string text = MimeDefangSettingsText(enabled && enabled->value, disclaimers, mail_domains);
  // Run by orva_disclaimer_apply with the service account's effective ids:
  // the filter's folder is root's.
  ENTERCriticalSection;
  int rc = WriteConfigFile(kMimeDefangSettings, text, 0644, false);
  LEAVECriticalSection;
  return rc;
}

}  // namespace set_config
