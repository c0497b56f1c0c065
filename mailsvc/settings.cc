/*
 * Loads and saves typed configuration settings kept under the store's "conf/" records, and serves
 * a few readers built on them. The table kSettings, made by expanding settings_keys.def through
 * ORVA_SETTING, gives each setting its owner, key and a load and save function for its type (int,
 * bool or string). Config::LoadSettings reads every conf record in one listing and fills values_
 * with a Value<T> per key of its owner_; Get hands those out, SaveSettings writes them back
 * through mailConfSet and then runs callbacks. Postfix's domain map, MimeDefang's versioned
 * disclaimer list and Reporter's texts are built on the store and on Get.
 */
#include "common/mailsvc/settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/log_line.h"
#include "common/mailsvc/conf.h"
#include "common/mailsvc/store.h"

namespace {

// Parsing a stored text into a declared type, and writing it back.
bool ParseValue(const std::string& text, int* out) {
  // Rejected first because strtol on "" returns 0 with end on the terminator, so the check below
  // would accept it as 0.
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long number = strtol(text.c_str(), &end, 10);
  // "12x" stops end at 'x'; "99999999999" is beyond INT_MAX (or ERANGE where long is 32 bits); a
  // sign is accepted, so "-7" gives -7.
  if (*end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
  *out = static_cast<int>(number);
  return true;
}

bool ParseValue(const std::string& text, bool* out) {
  // Only these lower-case words count: "Yes" or "on" fail.
  if (text == "yes" || text == "true" || text == "1") {
    *out = true;
  } else if (text == "no" || text == "false" || text == "0") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

bool ParseValue(const std::string& text, std::string* out) {
  *out = text;
  return true;
}

std::string FormatValue(int value) { return std::to_string(value); }
// A bool is always written back as "yes" or "no", so a stored "1" comes back as "yes" after a load
// and a save.
std::string FormatValue(bool value) { return value ? "yes" : "no"; }
std::string FormatValue(const std::string& value) { return value; }

// Only for the log message below; the primary template has no definition, so any type but these
// three fails to link.
template <typename T>
const char* TypeName();
template <>
const char* TypeName<int>() { return "int"; }
template <>
const char* TypeName<bool>() { return "bool"; }
template <>
const char* TypeName<std::string>() { return "string"; }

// The stored configuration texts by key (without the "conf/" prefix).
typedef std::map<std::string, std::string> StoredTexts;

// Reads key of type T from stored: the text parsed, or the default when the
// key has no value. Negative for a text that does not parse.
template <typename T>
int LoadValue(const char* key, const T& fallback, const StoredTexts& stored, boost::any* out) {
  auto found = stored.find(key);
  // A missing key is no error: the declared fallback is used.
  if (found == stored.end()) {
    *out = Value<T>(fallback);
    return 0;
  }
  T parsed;
  if (!ParseValue(found->second, &parsed)) {
    MAILLOG(LOG_ERROR_LEVEL, "setting %s holds [%s], which is not a valid %s", key,
            found->second.c_str(), TypeName<T>());
    // *out is left as it was; LoadSettings then discards everything loaded in this call.
    return -1;
  }
  *out = Value<T>(parsed);
  return 0;
}

template <typename T>
int SaveValue(const char* key, const boost::any& value) {
  const Value<T>* typed = boost::any_cast<Value<T>>(&value);
  // any_cast on a pointer gives null for an empty any or one holding another Value type, and
  // either is skipped without error.
  if (!typed) return 0;  // not loaded: nothing to write back
  return mailConfSet(key, FormatValue(typed->value), true, 0);
}

// One row of the declaration table.
struct SettingRow {
  const char* owner;
  const char* key;
  int (*load)(const char* key, const StoredTexts& stored, boost::any* out);
  int (*save)(const char* key, const boost::any& value);
};

// #owner makes the bare owner name in the .def file a string; the capture-less lambda converts to
// the load function pointer, binding type and fallback for each row.
#define ORVA_SETTING(owner, key, type, fallback)                              \
  {#owner, key,                                                               \
   [](const char* k, const StoredTexts& stored, boost::any* out) {            \
     return LoadValue<type>(k, fallback, stored, out);                        \
   },                                                                         \
   SaveValue<type>},
const SettingRow kSettings[] = {
#include "common/mailsvc/settings_keys.def"
};
#undef ORVA_SETTING

}  // namespace

int Config::LoadSettings() {
  // One read of every configuration key rather than one per setting.
  const std::string prefix = "conf/";
  std::map<std::string, std::string> records;
  if (mailsvc::BackendStore().List(prefix, &records) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "%s settings: cannot read the store", owner_);
    return -1;
  }
  StoredTexts stored;
  // "conf/restrict_sender" becomes "restrict_sender", the form the table's keys use.
  for (const auto& record : records) stored[record.first.substr(prefix.size())] = record.second;
  std::map<std::string, boost::any> loaded;
  for (const SettingRow& row : kSettings) {
    if (std::strcmp(row.owner, owner_) != 0) continue;
    // loaded[row.key] inserts the slot first, so a failing load leaves an empty any behind, but
    // only in loaded.
    if (row.load(row.key, stored, &loaded[row.key]) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "%s settings: cannot load %s", owner_, row.key);
      return -1;
    }
  }
  // Swapped in only after every row loaded: a failed load keeps the previous values_.
  values_.swap(loaded);
  return 0;
}

// operator[] inserts an empty any for a key never loaded, so any_cast on it throws bad_any_cast,
// and SaveValue skips it.
boost::any& Config::Get(const std::string& key) { return values_[key]; }

int Config::SaveSettings(const std::list<Callback>& callbacks) {
  for (const SettingRow& row : kSettings) {
    if (std::strcmp(row.owner, owner_) != 0) continue;
    auto found = values_.find(row.key);
    if (found == values_.end()) continue;
    // The first failure stops: rows saved before it stay written and no callback runs.
    if (row.save(row.key, found->second) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "%s settings: cannot save %s", owner_, row.key);
      return -1;
    }
  }
  for (const Callback& callback : callbacks) {
    if (callback) callback();
  }
  return 0;
}

std::map<int, std::string> Postfix::GetMultiDomainMap() {
  std::map<int, std::string> domains;
  std::map<std::string, std::string> records;
  const std::string prefix = "domain/";
  // An unreadable store gives an empty map, as a store without domains does.
  if (mailsvc::BackendStore().List(prefix, &records) < 0) return domains;
  for (const auto& record : records) {
    int id;
    // The rest of the key must be a whole int: "domain/10" gives 10, "domain/bad" is logged and
    // skipped.
    if (ParseValue(record.first.substr(prefix.size()), &id)) {
      domains[id] = record.second;
    } else {
      MAILLOG(LOG_ERROR_LEVEL, "ignoring domain record [%s]: not a domain id", record.first.c_str());
    }
  }
  return domains;
}

namespace {
const char kDisclaimerKey[] = "mimedefang_disclaimer_list";
// The version number that marks the current, object form of the stored list.
constexpr int kDisclaimerFormVersion = 2;
}  // namespace

int MimeDefang::GetSystemAllDisclaimerList(Json::Value& list, bool& needs_store) {
  list = Json::Value(Json::arrayValue);
  needs_store = false;
  std::string text;
  int rc = mailConfGet(kDisclaimerKey, text);
  // Nothing stored: an empty list and success.
  if (rc == mailsvc::kStoreNotFound) return 0;
  if (rc < 0) return rc;
  Json::Value stored;
  Json::Reader reader;
  // list stays the empty array set above, so a caller that ignores the result holds no partial
  // list.
  if (!reader.parse(text, stored, false)) {
    MAILLOG(LOG_ERROR_LEVEL, "%s does not parse: %s", kDisclaimerKey,
            reader.getFormattedErrorMessages().c_str());
    return -1;
  }
  // A bare array is the older form: needs_store tells the caller to store it again in the current
  // form.
  if (stored.isArray()) {  // the older form
    list = stored;
    needs_store = true;
    return 0;
  }
  const Json::Value version = stored.isObject() ? stored.get("version", Json::Value()) : Json::Value();
  // Anything else needs an int version equal to kDisclaimerFormVersion and an array under
  // "disclaimers"; {"version":3,...} or a missing version fails.
  if (version.isInt() && version.asInt() == kDisclaimerFormVersion && stored["disclaimers"].isArray()) {
    list = stored["disclaimers"];
    return 0;
  }
  MAILLOG(LOG_ERROR_LEVEL, "%s holds no disclaimer list of a known form", kDisclaimerKey);
  return -1;
}

int MimeDefang::GetSystemAllDisclaimerList(Json::Value& list) {
  bool needs_store;
  return GetSystemAllDisclaimerList(list, needs_store);
}

int MimeDefang::SetSystemAllDisclaimerList(const Json::Value& list) {
  Json::Value stored(Json::objectValue);
  stored["version"] = kDisclaimerFormVersion;
  // A list that is not an array is stored as an empty one; the version is always written.
  stored["disclaimers"] = list.isArray() ? list : Json::Value(Json::arrayValue);
  if (mailConfSet(kDisclaimerKey, Json::FastWriter().write(stored), true, 0) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "cannot store the disclaimer list");
    return -1;
  }
  return 0;
}

std::string Reporter::Text(const char* key) {
  // Before loading, Get yields an empty any, the cast gives null and the text is "".
  const Value<std::string>* value = boost::any_cast<Value<std::string>>(&Get(key));
  return value ? value->value : std::string();
}

std::string Reporter::GetRcpt(bool primary) {
  return Text(primary ? "report_recipients" : "report_second_recipients");
}

Reporter::Sender Reporter::GetSender() {
  return Sender{Text("report_sender_name"), Text("report_sender_address")};
}
