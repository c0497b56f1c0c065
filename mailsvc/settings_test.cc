/*
 * Checks settings.cc against the test store: defaults for missing keys, parsing stored texts by
 * declared type, loads that fail, bad_any_cast on a wrong type or unknown key, saving with
 * callbacks, the domain map, the disclaimer forms and Reporter. Each test stores texts with
 * mailConfSet, which keeps them under "conf/" keys, then makes a fresh Postfix, MailScanner,
 * MimeDefang or Reporter and loads or reads through it. Read casts by value, so an empty any or
 * one of another type throws instead of giving a default.
 */
#include "common/mailsvc/settings.h"

#include "common/mailsvc/conf.h"
#include "common/mailsvc/store.h"
#include "mailsvc/test_support.h"

namespace {

class SettingsTest : public mailsvc_test::MailsvcTest {};

template <typename T>
T Read(Config& config, const char* key) {
  return boost::any_cast<Value<T>>(config.Get(key)).value;
}

TEST_F(SettingsTest, MissingKeysTakeTheirDefaults) {
  Postfix postfix;
  ASSERT_EQ(postfix.LoadSettings(), 0);
  // These are the fallbacks of the declaration table for keys with no stored text.
  EXPECT_EQ(Read<std::string>(postfix, "account_type"), "local");
  EXPECT_FALSE(Read<bool>(postfix, "restrict_sender"));
  MailScanner scanner;
  ASSERT_EQ(scanner.LoadSettings(), 0);
  EXPECT_EQ(Read<int>(scanner, "spam_clean_interval"), 30);
}

TEST_F(SettingsTest, StoredTextsAreParsedToTheDeclaredType) {
  struct Case {
    const char* text;
    bool value;
  } bools[] = {{"yes", true}, {"true", true}, {"1", true}, {"no", false}, {"false", false}, {"0", false}};
  for (const Case& c : bools) {
    SCOPED_TRACE(c.text);
    // The same key is overwritten in each case, and a fresh Postfix loads it each time.
    ASSERT_EQ(mailConfSet("restrict_sender", c.text, true, 0), 0);
    Postfix postfix;
    ASSERT_EQ(postfix.LoadSettings(), 0);
    EXPECT_EQ(Read<bool>(postfix, "restrict_sender"), c.value);
  }
  ASSERT_EQ(mailConfSet("spam_clean_interval", "-7", true, 0), 0);
  // A string setting takes any text as it stands.
  ASSERT_EQ(mailConfSet("account_type", "win", true, 0), 0);
  MailScanner scanner;
  ASSERT_EQ(scanner.LoadSettings(), 0);
  EXPECT_EQ(Read<int>(scanner, "spam_clean_interval"), -7);
  Postfix postfix;
  ASSERT_EQ(postfix.LoadSettings(), 0);
  EXPECT_EQ(Read<std::string>(postfix, "account_type"), "win");
}

TEST_F(SettingsTest, TextOfAnotherTypeFailsTheLoad) {
  struct Case {
    const char* key;
    const char* text;
  } cases[] = {{"spam_clean_interval", "abc"}, {"spam_clean_interval", "12x"},
               {"spam_clean_interval", ""},    {"spam_clean_interval", "99999999999"},
               {"restrict_sender", "maybe"},   {"restrict_sender", "Yes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    // Both keys are removed so that each case stores exactly one bad text.
    mailsvc::BackendStore().Delete("conf/spam_clean_interval");
    mailsvc::BackendStore().Delete("conf/restrict_sender");
    ASSERT_EQ(mailConfSet(c.key, c.text, true, 0), 0);
    // Cleared so that Logged sees only this case's message.
    log_lines_.clear();
    MailScanner scanner;
    Postfix postfix;
    // Only the owner of the bad key fails; the other load returns 0, so the sum is negative either
    // way.
    EXPECT_LT(scanner.LoadSettings() + postfix.LoadSettings(), 0);
    EXPECT_TRUE(Logged(std::string("setting ") + c.key + " holds [" + c.text + "]"));
  }
}

TEST_F(SettingsTest, WrongTypeOrUnknownKeyThrowsBadAnyCast) {
  Postfix postfix;
  ASSERT_EQ(postfix.LoadSettings(), 0);
  // restrict_sender holds a Value<bool>, so casting it as a string throws.
  EXPECT_THROW(Read<std::string>(postfix, "restrict_sender"), boost::bad_any_cast);
  // Get inserts an empty any for an unknown key, and the cast throws.
  EXPECT_THROW(Read<bool>(postfix, "no_such_key"), boost::bad_any_cast);
  MailScanner scanner;
  EXPECT_THROW(Read<int>(scanner, "spam_clean_interval"), boost::bad_any_cast)
      << "nothing is there before LoadSettings";
}

TEST_F(SettingsTest, SaveWritesBackAndRunsCallbacks) {
  // Stored as "1", loaded as true, and written back by the save as "yes".
  ASSERT_EQ(mailConfSet("restrict_sender", "1", true, 0), 0);
  Postfix postfix;
  ASSERT_EQ(postfix.LoadSettings(), 0);
  // Get returns a reference into the loaded values, so assigning replaces the value that
  // SaveSettings writes.
  postfix.Get("account_type") = Value<std::string>("ldap");
  int calls = 0;
  ASSERT_EQ(postfix.SaveSettings({[&calls] { ++calls; }, [&calls] { calls += 10; }}), 0);
  // Both callbacks ran once, in list order: 1 + 10.
  EXPECT_EQ(calls, 11);
  std::string value;
  ASSERT_EQ(mailConfGet("account_type", value), 0);
  EXPECT_EQ(value, "ldap");
  ASSERT_EQ(mailConfGet("restrict_sender", value), 0);
  EXPECT_EQ(value, "yes");
}

TEST_F(SettingsTest, MultiDomainMapIsKeyedByDomainId) {
  ASSERT_EQ(mailsvc::BackendStore().Put("domain/1", "example.com"), 0);
  ASSERT_EQ(mailsvc::BackendStore().Put("domain/10", "example.org"), 0);
  ASSERT_EQ(mailsvc::BackendStore().Put("domain/2", "example.net"), 0);
  ASSERT_EQ(mailsvc::BackendStore().Put("domain/bad", "x"), 0);
  Postfix postfix;
  ASSERT_EQ(postfix.LoadSettings(), 0);
  // The store lists domain/1, domain/10, domain/2 by text; the map orders the ids as ints: 1, 2,
  // 10.
  EXPECT_EQ(postfix.GetMultiDomainMap(),
            (std::map<int, std::string>{{1, "example.com"}, {2, "example.net"}, {10, "example.org"}}));
  EXPECT_TRUE(Logged("ignoring domain record [domain/bad]"));
}

TEST_F(SettingsTest, DisclaimerListForms) {
  MimeDefang mimedefang;
  Json::Value list;
  // Set beforehand to show that the call clears it.
  bool needs_store = true;
  EXPECT_EQ(mimedefang.GetSystemAllDisclaimerList(list, needs_store), 0);  // none stored
  EXPECT_TRUE(list.isArray());
  EXPECT_EQ(list.size(), 0u);
  EXPECT_FALSE(needs_store);

  // An older version stored the bare array: it must be stored again.
  ASSERT_EQ(mailConfSet("mimedefang_disclaimer_list", "[{\"text\":\"a\"}]", true, 0), 0);
  EXPECT_EQ(mimedefang.GetSystemAllDisclaimerList(list, needs_store), 0);
  EXPECT_TRUE(needs_store);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["text"].asString(), "a");

  // Stores the list again in the versioned object form, after which needs_store stays false.
  EXPECT_EQ(mimedefang.SetSystemAllDisclaimerList(list), 0);
  Json::Value again;
  EXPECT_EQ(mimedefang.GetSystemAllDisclaimerList(again, needs_store), 0);
  EXPECT_FALSE(needs_store);
  EXPECT_EQ(again, list);

  // Text that does not parse, and forms this version does not know, are
  // failures: a caller must not write an empty list over them.
  const struct {
    const char* stored;
    const char* logged;
  } unknown[] = {
      {"{not json", "does not parse"},
      {R"({"version":3,"items":[{"text":"a"}]})", "no disclaimer list of a known form"},
      {R"({"version":3,"disclaimers":[{"text":"a"}]})", "no disclaimer list of a known form"},
      {R"({"disclaimers":[{"text":"a"}]})", "no disclaimer list of a known form"},
      {R"("text")", "no disclaimer list of a known form"},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(mailConfSet("mimedefang_disclaimer_list", c.stored, true, 0), 0);
    EXPECT_LT(mimedefang.GetSystemAllDisclaimerList(again, needs_store), 0);
    // The output list is reset to an empty array even though it held an entry before.
    EXPECT_EQ(again.size(), 0u);
    EXPECT_FALSE(needs_store);
    EXPECT_TRUE(Logged(c.logged));
  }
}

}  // namespace

namespace {

TEST_F(SettingsTest, ReporterRecipientsAndSender) {
  ASSERT_EQ(mailConfSet("report_recipients", "a@example.com,b@example.com", true, 0), 0);
  ASSERT_EQ(mailConfSet("report_sender_name", "Mail Report", true, 0), 0);
  ASSERT_EQ(mailConfSet("report_sender_address", "report@example.com", true, 0), 0);
  Reporter reporter;
  // Nothing is loaded yet, so Text finds an empty any and gives "".
  EXPECT_EQ(reporter.GetRcpt(true), "") << "nothing before loading";
  ASSERT_EQ(reporter.LoadSetting(), 0);
  EXPECT_EQ(reporter.GetRcpt(true), "a@example.com,b@example.com");
  // report_second_recipients has no stored text; its declared fallback is "".
  EXPECT_EQ(reporter.GetRcpt(false), "") << "the default of an unset key";
  Reporter::Sender sender = reporter.GetSender();
  EXPECT_EQ(sender.name, "Mail Report");
  EXPECT_EQ(sender.address, "report@example.com");
}

}  // namespace
