/*
 * Tests reading minisign secret keys and signing with them. Helpers decode the base64 line of the
 * checked-in test key, change bytes at fixed offsets and encode it again, which gives the damaged,
 * checksummed and password-encrypted variants fed to read_minisign_secret_key. The signing tests
 * pass keys that were read to sign_minisign and check the result with verify_minisign and, in some
 * tests, the installed minisign tool. The fixture's SetUp has to run first, since it initialises
 * libsodium and makes the scratch directory. A missing tool is a failure where it is wanted, but
 * the checks that don't need it still run.
 */
#include "core/updater/minisign_sign.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/base64.h"
#include "core/updater/minisign.h"

namespace lumenote::updater {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kKeyDir = fs::path(LUMENOTE_TEST_DATA_DIR) / "keys";
constexpr std::string_view kTestKeyId = "3B630ABC97BDF210";
// This prefix and the next end in ": ", which the refusal test takes as the sign to compare only
// the beginning of a message.
constexpr std::string_view kNotAKeyFile = "This is not a minisign secret key file: ";
constexpr std::string_view kDamaged = "The secret key file is damaged: ";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
  // The stream is closed, and so flushed, on return, which lets a command started afterwards read
  // the whole file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Splits at "\n" and drops only the empty piece after a final line break: "a\nb\n" gives 2 lines,
// "a\n\nb" gives 3. The count of 4 lines expected from a signature file rests on this.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (std::size_t end; (end = text.find('\n', pos)) != std::string_view::npos; pos = end + 1) {
    lines.emplace_back(text.substr(pos, end - pos));
  }
  if (pos < text.size()) lines.emplace_back(text.substr(pos));
  return lines;
}

Bytes decode(std::string_view base64) {
  auto bytes = decode_base64_strict(base64);
  // GoogleTest evaluates the streamed error() only when the check fails, so it isn't called on a
  // good result.
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : Bytes();
}

// The key file with the bytes of its base64 line changed by `change`.
std::string edit_key_bytes(const std::string& file, const std::function<void(Bytes&)>& change) {
  auto lines = lines_of(file);
  // at(1) throws for a text without a key line. Anything after the second line is dropped from the
  // result, and `change` may also resize the bytes.
  Bytes bytes = decode(lines.at(1));
  change(bytes);
  return lines.at(0) + "\n" + base64::encode(bytes) + "\n";
}

// Layout of the secret key line: algorithms, salt, limits, then key id, secret key, checksum.
constexpr std::size_t kSaltAt = 6;
// The offsets add up from the field sizes: three 2-byte tags, a 32-byte salt from 6 to 38, two
// 8-byte limits up to 54, an 8-byte id up to 62, a 64-byte secret key up to 126 and a 32-byte
// checksum that ends the line at 158.
constexpr std::size_t kOpsLimitAt = 38;
constexpr std::size_t kMemLimitAt = 46;
constexpr std::size_t kKeyIdAt = 54;
constexpr std::size_t kSecretAt = 62;
constexpr std::size_t kChecksumAt = 126;

// Hashes 2 + (126 - 54) = 74 bytes: the tag "Ed", then key id and secret key. These must still be
// unencrypted in `line`.
Bytes checksum_of(const Bytes& line) {
  Bytes input = {'E', 'd'};
  input.insert(input.end(), line.begin() + kKeyIdAt, line.begin() + kChecksumAt);
  Bytes checksum(crypto_generichash_BYTES);
  crypto_generichash(checksum.data(), checksum.size(), input.data(), input.size(), nullptr, 0);
  return checksum;
}

// Writes the low byte first, so 0x8000 is stored as 00 80 00 00 00 00 00 00. The caller must make
// sure that 8 bytes exist from `at` on.
void put_le64(Bytes& bytes, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An unencrypted key file encrypted with `password` and the cheapest scrypt settings, laid out
// as minisign lays out the keys it encrypts; the minisign tool signing with it confirms that.
std::string encrypt_key(const std::string& file, std::string_view password) {
  return edit_key_bytes(file, [password](Bytes& bytes) {
    // Computed while id and secret key are still plain, and stored before the XOR below so that it
    // is encrypted with them. Decrypting with a wrong password then leaves a checksum that doesn't
    // fit.
    const Bytes checksum = checksum_of(bytes);
    std::copy(checksum.begin(), checksum.end(), bytes.begin() + kChecksumAt);
    bytes[2] = 'S';
    bytes[3] = 'c';
    // The salt must be in place before the derivation below reads it. Salt and limits stay
    // readable in the file, since a reader needs them to derive the same stream.
    randombytes_buf(bytes.data() + kSaltAt, crypto_pwhash_scryptsalsa208sha256_SALTBYTES);
    const auto ops = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN;
    const auto mem = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN;
    put_le64(bytes, kOpsLimitAt, ops);
    put_le64(bytes, kMemLimitAt, mem);
    // The stream covers the line from the key id to its end, 158 - 54 = 104 bytes.
    Bytes stream(bytes.size() - kKeyIdAt);
    // A failure here marks the test as failed but returns from this lambda only.
    ASSERT_EQ(crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(),
                                                 password.size(), bytes.data() + kSaltAt, ops, mem),
              0);
    for (std::size_t i = 0; i < stream.size(); ++i) bytes[kKeyIdAt + i] ^= stream[i];
  });
}

class MinisignSign : public ::testing::Test {
 protected:
  // Process id and random number keep test runs going on side by side out of each other's
  // directory.
  fs::path dir = fs::temp_directory_path() / ("lumenote-minisign-sign-" + std::to_string(getpid()) +
                                              "-" + std::to_string(std::random_device{}()));
  std::string test_key = read_file(kKeyDir / "test.key");
  std::string test_pub = read_file(kKeyDir / "test.pub");

  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as for a second test in the
    // same process; only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The overload with an error code keeps a cleanup problem from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  static bool have_minisign() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

  // Whether the minisign tool accepts `signature` for `data` by the test key.
  bool minisign_accepts(const Bytes& data, const std::string& signature) {
    // The tool gets the plain signature text, while verify_minisign takes the same text wrapped in
    // base64. Both file names are reused, so each call overwrites the last one's files.
    write_file(dir / "data", text_of(data));
    write_file(dir / "data.sig", signature);
    const std::string command = "minisign -V -q -p '" + (kKeyDir / "test.pub").string() + "' -m '" +
                                (dir / "data").string() + "' -x '" + (dir / "data.sig").string() +
                                "' </dev/null >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  SecretKey test_secret_key() {
    auto key = read_minisign_secret_key(test_key, std::nullopt);
    EXPECT_TRUE(key) << key.error();
    return std::move(*key);
  }
};

TEST_F(MinisignSign, ReadsTheTestKeyWithItsIdAndPublicHalf) {
  const SecretKey key = test_secret_key();
  EXPECT_EQ(key.key_id_hex(), kTestKeyId);
  // Compares the whole public key file, so the comment line and the line breaks must match too.
  EXPECT_EQ(key.public_key_file(), test_pub);
}

TEST_F(MinisignSign, SignaturesVerifyWithTheUpdaterAndTheMinisignTool) {
  const bool tool = have_minisign();
  // ADD_FAILURE doesn't end the test, so the updater's own verifier still checks every case.
  if (!tool) {
    ADD_FAILURE() << "the minisign tool is not installed (scripts/deps installs it)";
  }
  const SecretKey key = test_secret_key();
  const std::string pub = base64::encode(test_pub);
  // The fixed seed gives the same data on each run.
  std::mt19937 random(11);
  struct Case {
    std::size_t size;
    std::string trusted_comment;
  };
  // Covers no data, an empty trusted comment, a comment beyond ASCII and 3 MiB (3,145,728 bytes)
  // of data.
  const Case cases[] = {
      {0, "timestamp:1797410856\tfile:empty\thashed"},
      {1, ""},
      {4096, "lumenote-desktop 0.2.0 für alle"},
      {std::size_t{3} << 20, "release 0.2.0"},
  };
  for (const auto& c : cases) {
    Bytes data(c.size);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    for (const bool prehashed : {true, false}) {
      SCOPED_TRACE(std::to_string(c.size) + (prehashed ? " bytes, prehashed" : " bytes, legacy"));
      const std::string sig = sign_minisign(key, data, prehashed, c.trusted_comment, "from a test");

      const auto lines = lines_of(sig);
      ASSERT_EQ(lines.size(), 4U) << sig;
      EXPECT_EQ(lines[0], "untrusted comment: from a test");
      // The two algorithm letters open the decoded line; the case of the second tells prehashed
      // from legacy.
      EXPECT_EQ(text_of(decode(lines[1])).substr(0, 2), prehashed ? "ED" : "Ed");
      EXPECT_EQ(lines[2], "trusted comment: " + c.trusted_comment);
      EXPECT_TRUE(sig.ends_with("\n"));

      const auto verified = verify_minisign(pub, base64::encode(sig), data);
      EXPECT_TRUE(verified) << verified.error();
      if (tool) {
        EXPECT_TRUE(minisign_accepts(data, sig)) << sig;
      }

      // One zero byte more must break the signature. It is taken off again because the legacy
      // round signs the same data.
      data.push_back(0);
      const auto longer = verify_minisign(pub, base64::encode(sig), data);
      ASSERT_FALSE(longer);
      EXPECT_EQ(longer.error(), "The signature verification failed");
      data.pop_back();
    }
  }
}

TEST_F(MinisignSign, LineBreaksInCommentsBecomeSpacesAndStaySigned) {
  const SecretKey key = test_secret_key();
  const Bytes data = {1, 2, 3};
  // Each "\r" or "\n" becomes one space, so the "\r\n" at the end leaves two. An unreplaced break
  // would add a line to the four-line file.
  const std::string sig = sign_minisign(key, data, true, "two\nlines\r\n", "un\ntrusted");
  const auto lines = lines_of(sig);
  ASSERT_EQ(lines.size(), 4U) << sig;
  EXPECT_EQ(lines[0], "untrusted comment: un trusted");
  EXPECT_EQ(lines[2], "trusted comment: two lines  ");
  const auto verified = verify_minisign(base64::encode(test_pub), base64::encode(sig), data);
  EXPECT_TRUE(verified) << verified.error();
}

TEST_F(MinisignSign, RefusesKeyFilesThatAreNotGoodUnencryptedKeys) {
  struct Case {
    std::string name;
    std::string file;
    std::string error;  // the message, or its beginning when it ends with ": "
  };
  // Flips the lowest bit of one byte, enough to turn an all-zero checksum into a wrong one.
  auto flip = [this](std::size_t at) {
    return edit_key_bytes(test_key, [at](Bytes& bytes) { bytes.at(at) ^= 0x01; });
  };
  // Overwrites a two-letter algorithm tag: signature at 0, password at 2, checksum at 4.
  auto set_pair = [this](std::size_t at, char first, char second) {
    return edit_key_bytes(test_key, [=](Bytes& bytes) {
      bytes.at(at) = static_cast<std::uint8_t>(first);
      bytes.at(at + 1) = static_cast<std::uint8_t>(second);
    });
  };
  const std::string key_line = lines_of(test_key).at(1);
  // A key line of 158 bytes takes 212 base64 characters, so dropping its first one leaves 211, not
  // a multiple of 4. Offset kSecretAt + 3 lies in the seed, the first 32 bytes of the secret key,
  // and kSecretAt + 40 in the public half after it.
  const Case cases[] = {
      {"public key file", test_pub,
       std::string(kNotAKeyFile) + "its key line holds 42 bytes instead of 158"},
      {"no comment line", key_line + "\n", std::string(kNotAKeyFile)},
      {"three lines", test_key + "more\n",
       std::string(kNotAKeyFile) + "it has more than two lines"},
      {"not base64", "untrusted comment: x\n" + key_line.substr(1) + "\n",
       std::string(kNotAKeyFile) + "its key line is not base64: "},
      {"cut short", edit_key_bytes(test_key, [](Bytes& bytes) { bytes.pop_back(); }),
       std::string(kNotAKeyFile) + "its key line holds 157 bytes instead of 158"},
      {"other signature algorithm", set_pair(0, 'E', 'D'),
       "The secret key's signature algorithm is not supported (only Ed25519 is)"},
      {"other password algorithm", set_pair(2, 'A', 'r'),
       "The secret key's password algorithm is not supported (only scrypt or none is)"},
      {"other checksum algorithm", set_pair(4, 'S', '2'),
       "The secret key's checksum algorithm is not supported (only BLAKE2b is)"},
      {"checksum neither zero nor right", flip(kChecksumAt + 5),
       std::string(kDamaged) + "its checksum does not match"},
      {"seed damaged under a zero checksum", flip(kSecretAt + 3),
       std::string(kDamaged) + "its public half is not the one its seed makes"},
      {"public half damaged under a zero checksum", flip(kSecretAt + 40),
       std::string(kDamaged) + "its public half is not the one its seed makes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = read_minisign_secret_key(c.file, std::nullopt);
    ASSERT_FALSE(key);
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(key.error().starts_with(c.error)) << key.error();
    } else {
      EXPECT_EQ(key.error(), c.error);
    }
  }
}

TEST_F(MinisignSign, AcceptsAnUnencryptedKeyWithItsRealChecksum) {
  // minisign leaves the checksum of unencrypted keys zero; a writer that fills it in is fine too.
  const std::string file = edit_key_bytes(test_key, [](Bytes& bytes) {
    const Bytes checksum = checksum_of(bytes);
    std::copy(checksum.begin(), checksum.end(), bytes.begin() + kChecksumAt);
  });
  // The password given here must not turn a good unencrypted key into an error.
  const auto key = read_minisign_secret_key(file, "ignored for an unencrypted key");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key_id_hex(), kTestKeyId);
}

TEST_F(MinisignSign, EncryptedKeysNeedTheirPassword) {
  const std::string password = "correct horse";
  const std::string encrypted = encrypt_key(test_key, password);
  const Bytes data = {'h', 'i'};

  if (have_minisign()) {
    // The minisign tool reads the password from standard input when that is not a terminal.
    write_file(dir / "encrypted.key", encrypted);
    write_file(dir / "data", text_of(data));
    // The line break ends the password for the tool and is not part of it;
    // read_minisign_secret_key, in contrast, refuses the password with it.
    write_file(dir / "password", password + "\n");
    const std::string command = "minisign -S -s '" + (dir / "encrypted.key").string() + "' -m '" +
                                (dir / "data").string() + "' -x '" + (dir / "tool.sig").string() +
                                "' <'" + (dir / "password").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the minisign tool refused the encrypted key";
  } else {
    ADD_FAILURE() << "the minisign tool is not installed (scripts/deps installs it)";
  }

  const auto key = read_minisign_secret_key(encrypted, password);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key_id_hex(), kTestKeyId);
  const std::string sig = sign_minisign(*key, data, true, "encrypted", "from a test");
  const auto verified = verify_minisign(base64::encode(test_pub), base64::encode(sig), data);
  EXPECT_TRUE(verified) << verified.error();

  struct Case {
    std::string name;
    // No value and an empty string are different cases: the first reports a missing password, the
    // second a wrong one.
    std::optional<std::string> password;
    std::string error;
  };
  const Case cases[] = {
      {"no password", std::nullopt, "The secret key is encrypted and no password was given"},
      {"wrong password", "correct horsE", "Wrong password for this secret key"},
      {"empty password", "", "Wrong password for this secret key"},
      {"password with its line break", password + "\n", "Wrong password for this secret key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the string held by `c`, which outlives the call.
    const auto refused = read_minisign_secret_key(
        encrypted, c.password ? std::optional<std::string_view>(*c.password) : std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
}

}  // namespace
}  // namespace lumenote::updater
