// Reading the page's requests: every request that carried the right key is either read or
// answered with a message, so the page's call always settles.
#include "core/bridge/transport.h"

#include <gtest/gtest.h>

namespace lumenote::bridge {
namespace {

TEST(BridgeTransport, ReadsCommandsWithJsonOrByteArguments) {
  auto plain = read_bridge_request(R"({"cmd":"desktop_runtime_info","args":{"a":[1,"二"]}})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->command, "desktop_runtime_info");
  EXPECT_EQ(std::get<nlohmann::json>(plain->arguments), nlohmann::json({{"a", {1, "二"}}}));

  auto bytes = read_bridge_request(R"({"cmd":"plugin:fs|write","bytes":"AQID"})");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::get<BytesPayload>(bytes->arguments), (BytesPayload{1, 2, 3}));

  // No arguments at all reads as an empty object; a well-formed surrogate pair is one character.
  auto bare = read_bridge_request(R"({"cmd":"x"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<nlohmann::json>(bare->arguments), nlohmann::json::object());
  auto pair = read_bridge_request(R"({"cmd":"x","args":{"s":"\ud83d\ude00"}})");
  ASSERT_TRUE(pair);
  EXPECT_EQ(std::get<nlohmann::json>(pair->arguments)["s"], "😀");
}

TEST(BridgeTransport, WhatCannotBeReadFailsWithAMessage) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // A string cut inside an emoji: the page's JSON.stringify escapes the lone half.
      {R"({"cmd":"x","args":{"input":"标题\ud83d"}})", kLoneSurrogateMessage},
      {R"({"cmd":"x","args":{"input":"\ude00 tail"}})", kLoneSurrogateMessage},
      {R"({"cmd":"x","args":{"input":"\ud83d\ud83d"}})", kLoneSurrogateMessage},
      {R"({"cmd":"x","args":)", "invalid request: the request is not JSON text"},
      {"", "invalid request: the request is not JSON text"},
      {"{\"cmd\":\"x\",\"args\":\"\xff\"}", "invalid request: the request is not JSON text"},
      {R"(["x"])", "invalid request: the request is not a JSON object"},
      {R"({"args":{}})", "invalid request: the request names no command"},
      {R"({"cmd":7})", "invalid request: the request names no command"},
      {R"({"cmd":"plugin:fs|write","bytes":"A"})",
       "invalid request: the byte payload of command plugin:fs|write is not base64 text"},
      {R"({"cmd":"plugin:fs|write","bytes":[1]})",
       "invalid request: the byte payload of command plugin:fs|write is not base64 text"},
      // A number past the range of a double is well-formed JSON text that cannot be held.
      {R"({"cmd":"x","args":1e999})", "invalid request: a number is too large to read"},
      {R"({"cmd":"x","args":{"n":[-1e400]}})", "invalid request: a number is too large to read"},
      {R"({"cmd":1e999})", "invalid request: a number is too large to read"},
      {R"(1E+99999999999999999999)", "invalid request: a number is too large to read"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto request = read_bridge_request(text);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), message);
  }
}

// A page can hand-write a request of nothing but brackets; its parsed value would be copied
// and printed by recursive code deep enough to end the client. The request's own object is the
// first level.
TEST(BridgeTransport, RefusesNestingDeeperThanTheLimitBeforeParsing) {
  const auto request = [](std::string_view args) {
    return "{\"cmd\":\"x\",\"args\":" + std::string(args) + "}";
  };
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view inner,
                         std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string what;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"arrays to 64 levels", request(nested(63, "[", "", "]")), true},
      {"objects to 64 levels", request(nested(63, "{\"a\":", "1", "}")), true},
      {"arrays to 65 levels", request(nested(64, "[", "", "]")), false},
      {"objects to 65 levels", request(nested(64, "{\"a\":", "1", "}")), false},
      {"arrays and objects to 65 levels", request(nested(32, "[{\"a\":", "[]", "}]")), false},
      {"arrays and objects to 64 levels", request(nested(31, "[{\"a\":", "[]", "}]")), true},
      {"100,000 arrays", request(nested(100'000, "[", "", "]")), false},
      {"100,000 objects", request(nested(100'000, "{\"a\":", "0", "}")), false},
      {"100,000 arrays left open", request(std::string(100'000, '[')), false},
      {"brackets in a string do not count",
       request("[\"" + std::string(100'000, '[') + "\\\"{\\\\\"]"), true},
      {"brackets in a member name do not count",
       request(nested(63, "{\"[{\\\"[\":", "1", "}")), true},
      {"a deep request without a command", nested(100'000, "[", "", "]"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_bridge_request(c.text);
    EXPECT_EQ(static_cast<bool>(read), c.accepted) << (read ? "" : read.error());
    if (!c.accepted && !read) {
      EXPECT_EQ(read.error(), kTooDeepMessage);
    }
  }
}

TEST(BridgeTransport, TheRelaysTextSplitsIntoItsFourParts) {
  const auto message = split_relay_message("k3y\nd0c\nhttps://app.example.com/a?b#c\n{\"cmd\":\"x\",\"args\":\"1\\n2\"}\n");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->key, "k3y");
  EXPECT_EQ(message->document, "d0c");
  EXPECT_EQ(message->address, "https://app.example.com/a?b#c");
  EXPECT_EQ(message->request, "{\"cmd\":\"x\",\"args\":\"1\\n2\"}\n");  // the rest, whatever it holds
  for (const std::string_view short_text : {"", "key", "key\ndoc", "key\ndoc\naddress"}) {
    EXPECT_FALSE(split_relay_message(short_text)) << short_text;
  }
  EXPECT_EQ(split_relay_message("\n\n\n")->request, "");
}

TEST(BridgeTransport, KeysCompareWholly) {
  const auto key = generate_invocation_key();
  EXPECT_EQ(key.size(), 64U);
  EXPECT_NE(key, generate_invocation_key());
  EXPECT_TRUE(keys_equal(key, key));
  EXPECT_FALSE(keys_equal(key, key.substr(0, 63)));
  EXPECT_FALSE(keys_equal(key, key + "0"));
  EXPECT_FALSE(keys_equal("", key));

  // Keys of the same length one byte apart, at either end and in the middle: a comparison that
  // looks only at the lengths, or stops short of either end, takes these for the key.
  const std::string fixed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string what;
    std::string other;
  };
  const auto changed_at = [&fixed](std::size_t at) {
    std::string other = fixed;
    other[at] = other[at] == 'f' ? 'e' : 'f';
    return other;
  };
  const Case cases[] = {
      {"the first byte differs", changed_at(0)},
      {"a middle byte differs", changed_at(fixed.size() / 2)},
      {"the last byte differs", changed_at(fixed.size() - 1)},
      {"one bit of a middle byte differs", "0123456789abcdef0123456789abcdef1123456789abcdef0123456789abcdef"},
  };
  ASSERT_TRUE(keys_equal(fixed, std::string(fixed)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + ": " + c.other);
    ASSERT_EQ(c.other.size(), fixed.size());
    EXPECT_FALSE(keys_equal(fixed, c.other));
    EXPECT_FALSE(keys_equal(c.other, fixed));
  }
}

}  // namespace
}  // namespace lumenote::bridge
