/*
 * Checks the gateway's base64 helpers and the failure paths of EtcdGateway::Call. The base64 cases
 * check fixed texts, round trips at every length, and refusal of malformed input. The Call cases
 * need no cluster, because no member can be reached.
 */
#include "mailsvc/etcd_store/etcd_gateway.h"

#include <gtest/gtest.h>

#include <random>

namespace mailsvc {
namespace {

TEST(EtcdBase64, KnownTexts) {
  // The one-, two- and three-byte inputs end in "==", "=" and no padding. The last input holds a
  // NUL and bytes above 0x7f.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(text, &decoded)) << text;
    EXPECT_EQ(decoded, bytes);
  }
}

TEST(EtcdBase64, EveryLengthRoundTrips) {
  // A fixed seed gives the same random bytes on every run. Lengths 0 to 299 pass through each
  // padding case many times.
  std::mt19937 random(7);
  for (size_t length = 0; length < 300; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string decoded;
    ASSERT_TRUE(Base64Decode(Base64Encode(bytes), &decoded));
    EXPECT_EQ(decoded, bytes) << length;
  }
}

TEST(EtcdBase64, RefusesWhatIsNotBase64) {
  // Each text is refused for a different reason: length not a multiple of four, a character
  // outside the alphabet, padding with too little data, nothing but padding, and a space.
  for (const char* text : {"Zg=", "Zm9v!A==", "Z===", "====", "Zm 9"}) {
    std::string decoded;
    EXPECT_FALSE(Base64Decode(text, &decoded)) << text;
  }
}

TEST(EtcdGatewayCall, NoMemberListeningIsAFailureWithinTheBudget) {
  EtcdSettings settings;
  // Port 9 (discard) on loopback: nothing listens there in the test run.
  settings.endpoints = {"http://127.0.0.1:9", "http://127.0.0.1:9"};
  // Both members are the same refused address, so Call goes through the member list and must
  // return -1 inside the 500 ms budget.
  settings.timeout_ms = 500;
  EtcdGateway gateway(settings);
  Json::Value response;
  EXPECT_EQ(gateway.Call("/v3/kv/range", Json::Value(Json::objectValue), &response, true), -1);
}

TEST(EtcdGatewayCall, NoEndpointsIsAFailure) {
  // Default settings have no endpoints, so there is no member to try.
  EtcdGateway gateway(EtcdSettings{});
  Json::Value response;
  EXPECT_EQ(gateway.Call("/v3/kv/range", Json::Value(Json::objectValue), &response, true), -1);
}

}  // namespace
}  // namespace mailsvc
