/*
 * Checks the domain user and domain APIs against a store seeded through the layout's key builders.
 * SetUp writes three domains, one additional domain, three users, four addresses and two roles.
 * Each test reads back through the API, sometimes after seeding extra records, then compares
 * results in order and matches log lines with Logged. So list order and the wording of log
 * messages are both part of what is checked.
 */
#include "common/mailsvc/mdomain.h"

#include <gmock/gmock.h>

#include "common/mailsvc/store.h"
#include "mailsvc/mdomain/mdomain_layout.h"
#include "mailsvc/test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using namespace mdomain_layout;

// Two domains (the primary one with an additional domain), three users:
// alice holds addresses in both, bob (LDAP) only in the primary domain with
// a non-ASCII local part, carol (Windows) none. Roles: alice only in domain
// 1, bob in domain 1, carol nowhere.
class MdomainTest : public mailsvc_test::MailsvcTest {
 protected:
  void SetUp() override {
    MailsvcTest::SetUp();
    Seed(DomainKey(1), "example.com");
    Seed(DomainKey(2), "bücher.example");
    // Id 10 makes string and numeric order differ: "domain/10" sorts before "domain/2" in the
    // store.
    Seed(DomainKey(10), "ten.example");
    // The empty value is the whole record, because the additional name lives in the key.
    Seed(AdditionalDomainKey(1, "example.org"), "");
    Seed(UserKey(1025), "alice");
    Seed(UserKey(1026), "bob@example.com");
    Seed(UserKey(1027), "CORP\\carol");
    Seed(AddressKey(1025, "alice@example.com"), "1");
    Seed(AddressKey(1025, "a.smith@example.com"), "1");
    Seed(AddressKey(1025, "alice@bücher.example"), "2");
    Seed(AddressKey(1026, "bjørn@example.com"), "1");
    Seed(RoleKey(1, 1025), "admin");
    Seed(RoleKey(1, 1026), "user");
  }
  void Seed(const std::string& key, const std::string& value) {
    ASSERT_EQ(mailsvc::BackendStore().Put(key, value), 0) << key;
  }
  std::string Value(const std::string& key) {
    std::string value;
    return mailsvc::BackendStore().Get(key, &value) == 0 ? value : "<none>";
  }
};

TEST_F(MdomainTest, DomainsAreListedInIdOrder) {
  std::vector<MDOMAIN::RECORD::Domain> records;
  ASSERT_TRUE(MDOMAIN::API::Domain::List(MDOMAIN::DB::DomainDBFilter(), records));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].GetDomainIdx(), 1);
  EXPECT_EQ(records[1].GetDomainIdx(), 2);
  EXPECT_EQ(records[1].GetDomainName(), "bücher.example");
  // Domain 10 coming last shows that ids are listed numerically, not in the store's key order.
  EXPECT_EQ(records[2].GetDomainIdx(), 10);
}

TEST_F(MdomainTest, UserMapListsEveryUserAndAddsAdditionalDomainsOnlyWithTheFlag) {
  MDOMAIN::API::DomainUser users;
  std::map<std::string, std::vector<std::string>> own, all;
  ASSERT_TRUE(users.GetAllUser2EmailsMap(false, own));
  // own is a std::map, so users come in byte order, with uppercase "CORP\\carol" before "alice".
  // carol is listed with no addresses, and alice's three follow their key order.
  EXPECT_THAT(own, ElementsAre(Pair("CORP\\carol", IsEmpty()),
                               Pair("alice", ElementsAre("a.smith@example.com", "alice@bücher.example",
                                                         "alice@example.com")),
                               Pair("bob@example.com", ElementsAre("bjørn@example.com"))));
  ASSERT_TRUE(users.GetAllUser2EmailsMap(true, all));
  EXPECT_THAT(all["alice"], ElementsAre("a.smith@example.com", "alice@bücher.example", "alice@example.com",
                                        "a.smith@example.org", "alice@example.org"));
  EXPECT_THAT(all["bob@example.com"], ElementsAre("bjørn@example.com", "bjørn@example.org"));
}

TEST_F(MdomainTest, AddressesOfOneUserByUidAndByName) {
  MDOMAIN::API::DomainUser users;
  std::vector<std::string> by_uid, by_name, with_additional, none;
  ASSERT_TRUE(users.GetMailAddresses(1026, by_uid));
  EXPECT_THAT(by_uid, ElementsAre("bjørn@example.com"));
  ASSERT_TRUE(users.GetMailAddresses("alice", by_name));
  EXPECT_EQ(by_name.size(), 3u);
  ASSERT_TRUE(users.GetMailAddrIncludingAdditionalDomain("bob@example.com", with_additional));
  EXPECT_THAT(with_additional, ElementsAre("bjørn@example.com", "bjørn@example.org"));
  // A user without addresses is a success with an empty list.
  ASSERT_TRUE(users.GetMailAddresses(1027, none));
  EXPECT_THAT(none, IsEmpty());
}

TEST_F(MdomainTest, UnknownUsersAreFailures) {
  MDOMAIN::API::DomainUser users;
  std::vector<std::string> addresses;
  EXPECT_FALSE(users.GetMailAddresses(4242, addresses));
  EXPECT_TRUE(Logged("no domain user with uid 4242"));
  EXPECT_FALSE(users.GetMailAddresses("nobody-here", addresses));
  // Name lookup is expected to be case-sensitive, so "ALICE" does not find alice.
  EXPECT_FALSE(users.GetMailAddrIncludingAdditionalDomain("ALICE", addresses));
  EXPECT_THAT(addresses, IsEmpty());
}

TEST_F(MdomainTest, UsersWithoutRoleAreThoseHoldingAddressesWhereTheyHaveNoRole) {
  Seed(AddressKey(1027, "carol@ten.example"), "10");
  MDOMAIN::API::DomainUser users;
  std::map<int, std::vector<uid_t>> without;
  ASSERT_TRUE(users.GetUsersWithoutRole(without));
  // alice holds an address in domain 2 but has a role only in 1. carol's extra address is in
  // domain 10, where she has no role. bob's role covers his only domain.
  EXPECT_THAT(without, ElementsAre(Pair(2, ElementsAre(1025u)), Pair(10, ElementsAre(1027u))));
}

TEST_F(MdomainTest, RemovingUsersWithoutRoleDropsAllTheirRecordsAndKeepsTheOthers) {
  Seed(AddressKey(1027, "carol@ten.example"), "10");
  MDOMAIN::API::DomainUser users;
  ASSERT_TRUE(users.RemoveUsersWithoutRole());
  // carol's user and address records must both be gone. alice, though listed without a role in
  // domain 2, keeps hers.
  EXPECT_EQ(Value(UserKey(1027)), "<none>");
  EXPECT_EQ(Value(AddressKey(1027, "carol@ten.example")), "<none>");
  EXPECT_EQ(Value(UserKey(1025)), "alice");
  EXPECT_EQ(Value(AddressKey(1025, "alice@bücher.example")), "2");
  EXPECT_TRUE(Logged("removed domain user 1027 [CORP\\carol]"));
  std::map<std::string, std::vector<std::string>> map;
  ASSERT_TRUE(users.GetAllUser2EmailsMap(false, map));
  EXPECT_EQ(map.size(), 2u);
}

TEST_F(MdomainTest, MalformedRecordsAreSkippedAndLogged) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"mdomain/user/12x", "x"},
               {"mdomain/user/01025", "shadow"},
               {"mdomain/address/1025/", "1"},
               {"mdomain/address/1025/x@example.com", "one"},
               {"mdomain/role/1", "user"},
               {"domain/-1", "minus.example"}};
  // Each case fails a different check. "12x" has a non-digit, "01025" a leading zero, and "1025/"
  // an empty address. "one" is not a domain id, "mdomain/role/1" lacks the slash before the uid,
  // and "-1" has a sign.
  for (const Case& c : cases) Seed(c.key, c.value);
  MDOMAIN::API::DomainUser users;
  std::map<std::string, std::vector<std::string>> map;
  ASSERT_TRUE(users.GetAllUser2EmailsMap(false, map));
  // The malformed records change nothing: there are still three users, and alice still has three
  // addresses, none shadowed by "01025".
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map["alice"].size(), 3u);
  // The domain list reads every kind of record, roles and domains too.
  std::vector<MDOMAIN::RECORD::Domain> listed;
  ASSERT_TRUE(MDOMAIN::API::Domain::List(MDOMAIN::DB::DomainDBFilter(), listed));
  for (const MDOMAIN::RECORD::Domain& domain : listed) EXPECT_NE(domain.GetDomainName(), "minus.example");
  // Skip logs the prefix and rest together, so each message holds the full key as seeded.
  for (const Case& c : cases) EXPECT_TRUE(Logged(std::string("ignoring domain store record [") + c.key + "]")) << c.key;
}

}  // namespace
