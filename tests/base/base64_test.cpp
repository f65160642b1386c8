/*
 * Checks encode and decode against each other and against fixed texts. Known pairs pin the
 * alphabet and padding, random bytes cover each tail length, and a table of bad inputs pins the
 * error that decode returns in place of bytes.
 */
#include "core/base/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace lumenote::base64 {
namespace {

TEST(Base64, EncodesTheRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(encode(plain), encoded);
    const auto decoded = decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

// Sizes 0 to 299 cover each remainder modulo 3, hence no, one and two padding characters; the
// fixed seed makes a failure repeatable.
TEST(Base64, RoundTripsRandomBytesOfEveryTailLength) {
  std::mt19937 random(7);
  for (std::size_t size = 0; size < 300; ++size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const auto text = encode(bytes);
    ASSERT_EQ(text.size(), encoded_size(size));
    const auto back = decode(text);
    ASSERT_TRUE(back) << "size " << size;
    EXPECT_EQ(*back, bytes);
  }
}

// The error holds the kind, the offset, the offending byte and the input length, with zero where a
// field does not apply. In "Zh==" the last symbol h is 33, binary 100001; one decoded byte uses
// only its top two bits, so the non-zero rest is refused at offset 1.
TEST(Base64, DecodingNamesWhatIsWrongAndWhere) {
  using K = DecodeError::Kind;
  struct Case {
    std::string_view input;
    DecodeError error;
  };
  const Case cases[] = {
      {"Zm9v\n", {K::invalid_byte, 4, '\n', 0}},
      {"Zm 9v", {K::invalid_byte, 2, ' ', 0}},
      {"Zm=v", {K::invalid_byte, 2, '=', 0}},
      {"Zm9v-_==", {K::invalid_byte, 4, '-', 0}},
      {"Zm9vY", {K::invalid_length, 0, 0, 5}},
      {"Zm9vY===", {K::invalid_length, 0, 0, 8}},
      {"Zm8", {K::invalid_padding, 0, 0, 0}},
      {"Zg", {K::invalid_padding, 0, 0, 0}},
      {"Zg=", {K::invalid_padding, 0, 0, 0}},
      {"Zm8==", {K::invalid_padding, 0, 0, 0}},
      {"Zm9v====", {K::invalid_padding, 0, 0, 0}},
      {"Zh==", {K::invalid_last_symbol, 1, 'h', 0}},
      {"Zm9=", {K::invalid_last_symbol, 2, '9', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = decode(c.input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace lumenote::base64
