// Settings objects of the mail service: Postfix, MailScanner, MimeDefang and
// Reporter. Each serves the keys that common/mailsvc/settings_keys.def gives
// it, with their types and defaults; values are read from the store
// ("conf/<key>", see conf.h).
//
//   Postfix settings;
//   if (settings.LoadSettings() < 0) ...;
//   std::string type = boost::any_cast<Value<std::string>>(settings.Get("account_type")).value;
#pragma once

#include <jsoncpp/json/json.h>

#include <boost/any.hpp>
#include <boost/function.hpp>
#include <list>
#include <map>
#include <string>

#include "common/tool_frame.h"

// An action run after settings have been saved.
typedef boost::function<void()> Callback;

class Config {
 public:
  virtual ~Config() = default;

  // Reads every key of this object from the store. A missing key takes its
  // declared default. A stored text that does not parse as the declared type
  // (int: decimal; bool: "yes", "no", "true", "false", "1", "0") fails the
  // load. 0 on success, negative on failure (logged); after a failure the
  // values are those of the last successful load, or none.
  int LoadSettings();

  // The value of key as a boost::any holding Value<T> of the key's declared
  // type. Empty before a successful load and for a key this object does not
  // serve, so that boost::any_cast throws boost::bad_any_cast. The reference
  // stays valid for the life of the object.
  boost::any& Get(const std::string& key);

  // Writes every loaded value back to the store in its text form, then runs
  // each callback in order. 0 on success, negative on failure (logged; the
  // callbacks are then not run).
  int SaveSettings(const std::list<Callback>& callbacks);

 protected:
  // owner: the object's name in the declaration table ("Postfix", ...).
  // Not owned; a string literal.
  explicit Config(const char* owner) : owner_(owner) {}

 private:
  const char* owner_;
  std::map<std::string, boost::any> values_;
};

class Postfix : public Config {
 public:
  Postfix() : Config("Postfix") {}

  // The mail domains by domain id (1 is the primary domain), each with its
  // domain name, from the store records "domain/<id>" (value: the name).
  // An unreadable store gives an empty map (logged).
  std::map<int, std::string> GetMultiDomainMap();
};

class MailScanner : public Config {
 public:
  MailScanner() : Config("MailScanner") {}
};

class MimeDefang : public Config {
 public:
  MimeDefang() : Config("MimeDefang") {}

  // The disclaimer list, a JSON array, kept in the configuration key
  // "mimedefang_disclaimer_list". The current stored form is the object
  // {"version": 2, "disclaimers": [...]}; older versions stored the bare array.
  //
  // Fills list with the stored disclaimers; an empty array when none are
  // stored. needs_store becomes true when the list is stored in an older form
  // and must be written again. 0 on success; negative (list empty, logged)
  // when the store cannot be read or the stored text is in no form known
  // here (it does not parse, or a later version wrote it): such a list must
  // not be written back.
  int GetSystemAllDisclaimerList(Json::Value& list, bool& needs_store);
  int GetSystemAllDisclaimerList(Json::Value& list);
  // Stores list in the current form. 0 on success, negative on failure
  // (logged).
  int SetSystemAllDisclaimerList(const Json::Value& list);
};

class Reporter : public Config {
 public:
  // The report's sender: display name and envelope sender address.
  struct Sender {
    std::string name;
    std::string address;
  };

  Reporter() : Config("Reporter") {}

  // Same as LoadSettings().
  int LoadSetting() { return LoadSettings(); }
  // The report's recipients ("report_recipients", primary true) or its second
  // recipients ("report_second_recipients", primary false), comma separated;
  // empty when not loaded or not set.
  std::string GetRcpt(bool primary);
  // The sender from "report_sender_name" and "report_sender_address"; empty
  // texts when not loaded or not set.
  Sender GetSender();

 private:
  std::string Text(const char* key);
};
