/*
 * Recognises the published test key in a public-key setting, so that a build not meant for tests
 * can refuse it before installing.
 */
#include "core/updater/test_key.h"

#include <array>
#include <cstdint>
#include <string>

#include "core/updater/minisign.h"

namespace lumenote::updater {
namespace {

// tests/data/keys/test.pub, decoded.
constexpr std::array<std::uint8_t, 8> kTestKeyId = {0x10, 0xf2, 0xbd, 0x97, 0xbc, 0x0a, 0x63, 0x3b};
constexpr std::array<std::uint8_t, 32> kTestKey = {
    0x29, 0x6f, 0xd5, 0xb2, 0xd5, 0xac, 0xf1, 0x73, 0x17, 0xa8, 0x0b, 0x20, 0x24, 0xde, 0xdf, 0x41,
    0xb6, 0xeb, 0x5b, 0x1c, 0xd9, 0xa6, 0xa4, 0x84, 0x21, 0x89, 0x00, 0x10, 0x92, 0x1a, 0xff, 0x3b};

}  // namespace

bool is_published_test_key(std::string_view public_key_base64) {
  const auto key = read_minisign_public_key(public_key_base64);
  // Either match is enough, so a key file with only its identifier altered is still caught. A
  // setting that cannot be read gives false, and refuse_published_test_key then succeeds.
  return key && (key->key == kTestKey || key->key_id == kTestKeyId);
}

Result<void> refuse_published_test_key(std::string_view public_key_base64, bool test_build) {
  if (!test_build && is_published_test_key(public_key_base64)) return fail(std::string(kTestKeyRefusal));
  return {};
}

}  // namespace lumenote::updater
