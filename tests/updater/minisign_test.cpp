/*
 * Tests the strict base64 decoder and the verification of minisign signatures. Small Edit
 * functions turn good key and signature files into variants with a chosen change; these are
 * wrapped in base64 and passed to verify_minisign, whose exact error text is compared. Many
 * refused inputs pin the order of the checks as well: settings text, then key file, then signature
 * file, then key ids, then the signatures themselves. The checked-in files are loaded once and
 * shared read-only, so each edit works on a copy. A last fixture signs new data with the minisign
 * tool and skips its test when the tool is missing.
 */
#include "core/updater/minisign.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

namespace lumenote::updater {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kDataDir = fs::path(LUMENOTE_TEST_DATA_DIR) / "minisign";
const fs::path kTestKeyDir = fs::path(LUMENOTE_TEST_DATA_DIR) / "keys";

// The four messages stand for the stages a check can stop at: unreadable file, unknown algorithm,
// other key id, bad signature. They are compared in full, so a change of wording in the verifier
// has to be made here too.
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
constexpr std::string_view kFailed = "The signature verification failed";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened fails the running test without stopping it; the result is then an
  // empty string.
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Written independently of the decoder under test, so the two check each other.
std::string encode_base64(std::string_view text) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // The last group may hold only 1 or 2 bytes; the inner loop fills the rest with zero bits,
    // which keeps the output canonical.
    const std::size_t n = std::min<std::size_t>(3, text.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Without the cast to unsigned char, a byte above 0x7F could be negative and spread its sign
      // over the other bits.
      const auto byte = k < n ? static_cast<unsigned char>(text[i + k]) : 0U;
      bits = (bits << 8) | byte;
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes need n + 1 symbols and the rest is padding. For "f" (0x66) the bits are 0x660000,
      // the first two groups are 25 and 32, and the result is "Zg==".
      out += k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

std::string decode_to_text(std::string_view base64) {
  const auto bytes = decode_base64_strict(base64);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Keeps the piece after the last line break even when it is empty, so join_lines gives back
// exactly the same text. A signature file of four lines with a final break yields five pieces, the
// last one empty.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (std::size_t end; (end = text.find('\n', pos)) != std::string_view::npos; pos = end + 1) {
    lines.emplace_back(text.substr(pos, end - pos));
  }
  lines.emplace_back(text.substr(pos));
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view separator = "\n") {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes between pieces only; a final line break comes from the empty last piece
    // of split_lines.
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

// Edits of a minisign file's text, each a small change to an otherwise good file.
using Edit = std::function<std::string(std::string)>;

// Replaces line `index`, counted from 0, with raw text that is not encoded. The returned function
// holds its own copy of the line, and at() throws if the text has no such line.
Edit set_line(std::size_t index, std::string line) {
  return [=](std::string text) {
    auto lines = split_lines(text);
    lines.at(index) = line;
    return join_lines(lines);
  };
}

// Decodes the base64 line `index`, lets `change` edit its bytes and encodes it again.
Edit edit_line_bytes(std::size_t index, std::function<void(Bytes&)> change) {
  return [=](std::string text) {
    auto lines = split_lines(text);
    const std::string decoded = decode_to_text(lines.at(index));
    Bytes bytes = bytes_of(decoded);
    // The bytes are a copy, so `change` may resize them as well as overwrite them.
    change(bytes);
    lines.at(index) = encode_base64(std::string(bytes.begin(), bytes.end()));
    return join_lines(lines);
  };
}

Edit flip_byte(std::size_t line, std::size_t offset) {
  return edit_line_bytes(line, [offset](Bytes& bytes) { bytes.at(offset) ^= 0x01; });
}

// Needs at least two characters. Only the view is captured, so the text behind it must outlive the
// Edit, as string literals do.
Edit set_algorithm(std::size_t line, std::string_view algorithm) {
  return edit_line_bytes(line, [algorithm](Bytes& bytes) {
    bytes.at(0) = static_cast<std::uint8_t>(algorithm[0]);
    bytes.at(1) = static_cast<std::uint8_t>(algorithm[1]);
  });
}

Edit resize_line(std::size_t line, std::size_t size) {
  // Cuts the bytes off at `size` or fills up with 0x42. The result is still good base64, so only
  // the length can be at fault.
  return edit_line_bytes(line, [size](Bytes& bytes) { bytes.resize(size, 0x42); });
}

Edit append_to_line(std::size_t index, std::string suffix) {
  return [=](std::string text) {
    auto lines = split_lines(text);
    // The suffix is added to the line as written, behind any base64, so it can make the line
    // undecodable.
    lines.at(index) += suffix;
    return join_lines(lines);
  };
}

Edit replace_all(std::string from, std::string to) {
  return [=](std::string text) {
    // Searching goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again: "\ntrusted" to "\n\ntrusted" adds one blank line per match. `from` must not be empty,
    // or the loop would not end.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
      text.replace(pos, from.size(), to);
    }
    return text;
  };
}

struct Fixtures {
  std::string test_pub = read_file(kTestKeyDir / "test.pub");
  std::string other_pub = read_file(kDataDir / "other.pub");
  std::string legacy_sig = read_file(kDataDir / "legacy.sig");
  std::string prehashed_sig = read_file(kDataDir / "prehashed.sig");
  // Made with the other key pair but over the same archive, so it differs from the test key's
  // signatures by key and not by data.
  std::string other_sig = read_file(kDataDir / "other.sig");
  Bytes archive = bytes_of(read_file(kDataDir / "archive.bin"));
};

// The files are read on the first call, inside a running test, so a missing file is reported as
// that test's failure. Later calls share the same object.
const Fixtures& fixtures() {
  static const Fixtures kFixtures;
  return kFixtures;
}

TEST(MinisignBase64, DecodesCanonicalStandardBase64) {
  struct Case {
    std::string_view text;
    Bytes expected;
  };
  // "+/+/" and "////" use the last two symbols of the alphabet: 62, 63, 62, 63 are the bits of FB
  // FF BF. "/w==" and "//8=" have padding and yet no stray bits.
  const Case cases[] = {
      {"", {}},
      {"Zg==", bytes_of("f")},
      {"Zm8=", bytes_of("fo")},
      {"Zm9v", bytes_of("foo")},
      {"Zm9vYg==", bytes_of("foob")},
      {"Zm9vYmE=", bytes_of("fooba")},
      {"Zm9vYmFy", bytes_of("foobar")},
      {"AAAA", {0x00, 0x00, 0x00}},
      {"+/+/", {0xFB, 0xFF, 0xBF}},
      {"////", {0xFF, 0xFF, 0xFF}},
      {"/w==", {0xFF}},
      {"//8=", {0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto bytes = decode_base64_strict(c.text);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, c.expected);
  }
}

TEST(MinisignBase64, RefusesAnythingButCanonicalTextAndSaysWhere) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The cases also fix which fault wins when a text has several: a byte outside the alphabet, then
  // a misplaced "=", then the length, then the padding, then stray bits. "Zg==Zg==\n" therefore
  // names the line break at 8 and not the "=" at 2, and "Zh=" its length and not the "h". In
  // "Zh==" the "h" is value 33, binary 100001, whose low four bits belong to no byte and are not
  // zero. The text with a zero byte needs its length given, as it would otherwise end there.
  const Case cases[] = {
      // Bytes outside the alphabet: white space a copy and paste brings along, the URL-safe
      // alphabet, non-ASCII. The first one is reported, before any other fault.
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zg==\n", "Invalid symbol 10, offset 4."},
      {"Zg=\n", "Invalid symbol 10, offset 3."},
      {"Zg==Zg==\n", "Invalid symbol 10, offset 8."},
      {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\tZm9v", "Invalid symbol 9, offset 4."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Z\xC3\xA9v", "Invalid symbol 195, offset 1."},
      {std::string_view("Zm\0v", 4), "Invalid symbol 0, offset 2."},
      {"Zm9v\n==", "Invalid symbol 10, offset 4."},
      // A "=" with data after it is a symbol out of place, wherever the text ends.
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Z=9v", "Invalid symbol 61, offset 1."},
      {"=Zm9", "Invalid symbol 61, offset 0."},
      {"Zm=v=", "Invalid symbol 61, offset 2."},
      // Padding is required, so every length that is not a multiple of 4 is refused.
      {"Z", "Invalid input length: 1"},
      {"Zg", "Invalid input length: 2"},
      {"Zm9", "Invalid input length: 3"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zg=", "Invalid input length: 3"},
      {"Zm9vYg=", "Invalid input length: 7"},
      {"Zm9vYg===", "Invalid input length: 9"},
      {"=", "Invalid input length: 1"},
      {"Zh=", "Invalid input length: 3"},
      // Right length, too much padding.
      {"Z===", "Invalid padding"},
      {"====", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      // Bits past the data must be zero, so each byte string has exactly one text.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Z/==", "Invalid last symbol 47, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
  };
  for (const auto& c : cases) {
    // PrintToString escapes line breaks, zero bytes and the like, so the failing case can be read
    // in the output.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const auto bytes = decode_base64_strict(c.text);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), c.error);
  }
}

// Holds the files as plain text so that edits can work on lines; the loops wrap them in base64
// just before the call.
struct VerifyCase {
  std::string_view name;
  std::string public_key;  // text of the public key file, before base64
  std::string signature;   // text of the signature file, before base64
  Bytes data;
};

TEST(MinisignVerify, AcceptsGoodSignaturesOfBothAlgorithmsInEveryFormTheFilesTravelIn) {
  const auto& f = fixtures();
  // Splitting at "\n" and joining with "\r\n" changes the final line break too, as that is
  // followed by an empty piece.
  const auto crlf = [](const std::string& text) { return join_lines(split_lines(text), "\r\n"); };
  // Takes off one character, so the text must end in a single "\n".
  const auto without_final_break = [](std::string text) {
    text.pop_back();
    return text;
  };
  // The untrusted comment is covered by no signature, so it may be changed or emptied. A key
  // labelled "ED" is accepted with both kinds of signature, which shows that the label in the
  // signature, not the one in the key, decides how the data is checked.
  const VerifyCase cases[] = {
      {"legacy Ed", f.test_pub, f.legacy_sig, f.archive},
      {"prehashed ED", f.test_pub, f.prehashed_sig, f.archive},
      {"other key pair", f.other_pub, f.other_sig, f.archive},
      {"CRLF line ends", crlf(f.test_pub), crlf(f.prehashed_sig), f.archive},
      {"CRLF line ends, legacy", crlf(f.test_pub), crlf(f.legacy_sig), f.archive},
      {"no final line break", without_final_break(f.test_pub),
       without_final_break(f.prehashed_sig), f.archive},
      {"edited untrusted comments", set_line(0, "untrusted comment: anything")(f.test_pub),
       set_line(0, "untrusted comment: é ✓")(f.legacy_sig), f.archive},
      {"empty untrusted comments", set_line(0, "")(f.test_pub), set_line(0, "")(f.legacy_sig),
       f.archive},
      {"key labelled ED", set_algorithm(1, "ED")(f.test_pub), f.prehashed_sig, f.archive},
      {"key labelled ED, legacy signature", set_algorithm(1, "ED")(f.test_pub), f.legacy_sig,
       f.archive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified =
        verify_minisign(encode_base64(c.public_key), encode_base64(c.signature), c.data);
    EXPECT_TRUE(verified) << verified.error();
  }
}

TEST(MinisignVerify, RefusesDamagedForgedOrForeignSignaturesWithTheFirstFaultFound) {
  const auto& f = fixtures();
  Bytes flipped = f.archive;
  // The archive must hold at least 6 bytes for this index to exist.
  flipped[5] ^= 0x01;
  Bytes longer = f.archive;
  longer.push_back(0);
  const Bytes shorter(f.archive.begin(), f.archive.end() - 1);
  // The two helpers differ only in the case of the last letter, like the algorithm tags: this one
  // edits the legacy signature, the next the prehashed one.
  const auto sig_ed = [&](const Edit& edit) { return edit(f.legacy_sig); };
  const auto sig_ED = [&](const Edit& edit) { return edit(f.prehashed_sig); };
  const auto key = [&](const Edit& edit) { return edit(f.test_pub); };
  const auto& pub = f.test_pub;
  const auto& data = f.archive;
  struct Case {
    VerifyCase input;
    std::string_view error;
  };
  // Where an input has two faults, the expected error tells which check comes first. The key file
  // is read before the signature file, so a key of 41 bytes wins over signature algorithm "Xd".
  // Within the signature file the lengths come before the algorithm, so "Xd" with an empty global
  // signature is an encoding error. The legacy signature line put into the prehashed file is good
  // for the archive by itself; it fails because the global signature covers that line's signature
  // too. Edits that start with "\ntrusted" leave the "untrusted comment: " of the first line
  // alone.
  const Case cases[] = {
      // The data, the signature or what the global signature covers were changed.
      {{"flipped data byte, legacy", pub, f.legacy_sig, flipped}, kFailed},
      {{"flipped data byte, prehashed", pub, f.prehashed_sig, flipped}, kFailed},
      {{"data with a byte more", pub, f.prehashed_sig, longer}, kFailed},
      {{"data with a byte less", pub, f.legacy_sig, shorter}, kFailed},
      {{"no data", pub, f.prehashed_sig, {}}, kFailed},
      {{"flipped signature byte", pub, sig_ED(flip_byte(1, 40)), data}, kFailed},
      {{"flipped last signature byte", pub, sig_ed(flip_byte(1, 73)), data}, kFailed},
      {{"flipped global signature byte", pub, sig_ED(flip_byte(3, 10)), data}, kFailed},
      {{"edited trusted comment", pub, sig_ED(replace_all("1700000000", "1800000000")), data},
       kFailed},
      {{"trusted comment with a trailing space", pub, sig_ed(append_to_line(2, " ")), data},
       kFailed},
      {{"trusted comment of another signature", pub,
        sig_ED(set_line(2, split_lines(f.legacy_sig)[2])), data},
       kFailed},
      {{"legacy signature labelled prehashed", pub, sig_ed(set_algorithm(1, "ED")), data},
       kFailed},
      {{"prehashed signature labelled legacy", pub, sig_ED(set_algorithm(1, "Ed")), data},
       kFailed},
      {{"signature line of another signature file", pub,
        sig_ED(set_line(1, split_lines(f.legacy_sig)[1])), data},
       kFailed},
      {{"public key byte flipped", key(flip_byte(1, 20)), f.prehashed_sig, data}, kFailed},

      // Key ids are compared before any signature is checked.
      {{"signed with another key", pub, f.other_sig, data}, kDifferentKey},
      {{"other public key", f.other_pub, f.legacy_sig, data}, kDifferentKey},
      {{"other key and damaged data", f.other_pub, f.prehashed_sig, flipped}, kDifferentKey},
      {{"edited key id in signature", pub, sig_ED(flip_byte(1, 2)), data}, kDifferentKey},
      {{"edited key id in public key", key(flip_byte(1, 9)), f.legacy_sig, data}, kDifferentKey},

      // Signature files that cannot be read.
      {{"empty signature", pub, "", data}, kInvalidEncoding},
      {{"only the signature line", pub, split_lines(f.legacy_sig)[1], data}, kInvalidEncoding},
      {{"three lines", pub, sig_ed(set_line(3, "")), data}, kInvalidEncoding},
      {{"five lines", pub, f.legacy_sig + "extra\n", data}, kInvalidEncoding},
      {{"two final line breaks", pub, f.legacy_sig + "\n", data}, kInvalidEncoding},
      {{"blank line between", pub, sig_ed(replace_all("\ntrusted", "\n\ntrusted")), data},
       kInvalidEncoding},
      {{"lone CR line ends", pub, sig_ed(replace_all("\n", "\r")), data}, kInvalidEncoding},
      {{"signature line with a trailing space", pub, sig_ed(append_to_line(1, " ")), data},
       kInvalidEncoding},
      {{"signature line not base64", pub, sig_ed(set_line(1, "RWQ*")), data}, kInvalidEncoding},
      {{"signature line of 73 bytes", pub, sig_ED(resize_line(1, 73)), data}, kInvalidEncoding},
      {{"signature line of 75 bytes", pub, sig_ED(resize_line(1, 75)), data}, kInvalidEncoding},
      {{"trusted comment without prefix", pub,
        sig_ED(replace_all("trusted comment: ", "")), data},
       kInvalidEncoding},
      {{"trusted comment prefix without its space", pub,
        sig_ED(replace_all("\ntrusted comment: ", "\ntrusted comment:")), data},
       kInvalidEncoding},
      {{"trusted comment prefix capitalised", pub,
        sig_ED(replace_all("\ntrusted comment: ", "\nTrusted comment: ")), data},
       kInvalidEncoding},
      {{"global signature of 63 bytes", pub, sig_ED(resize_line(3, 63)), data}, kInvalidEncoding},
      {{"global signature of 65 bytes", pub, sig_ED(resize_line(3, 65)), data}, kInvalidEncoding},
      {{"global signature not base64", pub, sig_ED(set_line(3, "not base64")), data},
       kInvalidEncoding},
      {{"unknown algorithm and empty global signature", pub,
        resize_line(3, 0)(sig_ED(set_algorithm(1, "Xd"))), data},
       kInvalidEncoding},

      // Readable, but not Ed25519.
      {{"signature algorithm Xd", pub, sig_ed(set_algorithm(1, "Xd")), data}, kUnsupported},
      {{"signature algorithm ed", pub, sig_ed(set_algorithm(1, "ed")), data}, kUnsupported},
      {{"signature algorithm EE", pub, sig_ED(set_algorithm(1, "EE")), data}, kUnsupported},

      // Public key files that cannot be read or are not Ed25519; the key is read first.
      {{"key of 41 bytes", key(resize_line(1, 41)), f.legacy_sig, data}, kInvalidEncoding},
      {{"key of 43 bytes", key(resize_line(1, 43)), f.legacy_sig, data}, kInvalidEncoding},
      {{"key line only", split_lines(pub)[1], f.legacy_sig, data}, kInvalidEncoding},
      {{"key with three lines", pub + "extra", f.legacy_sig, data}, kInvalidEncoding},
      {{"key line with a trailing space", key(append_to_line(1, " ")), f.legacy_sig, data},
       kInvalidEncoding},
      {{"key algorithm Xd", key(set_algorithm(1, "Xd")), f.legacy_sig, data}, kUnsupported},
      {{"key algorithm ed", key(set_algorithm(1, "ed")), f.legacy_sig, data}, kUnsupported},
      {{"bad key and bad signature", key(resize_line(1, 41)), sig_ed(set_algorithm(1, "Xd")),
        data},
       kInvalidEncoding},
      {{"unsupported key and unsupported signature", key(set_algorithm(1, "Xd")),
        sig_ed(resize_line(1, 0)), data},
       kUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.name);
    const auto verified = verify_minisign(encode_base64(c.input.public_key),
                                          encode_base64(c.input.signature), c.input.data);
    // ASSERT ends the test at the first input that is wrongly accepted, because error() may not be
    // read from a success.
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), c.error);
  }
}

// `text` is the base64 as it was passed in, not its decoded bytes. The wording speaks of a
// signature even when the public key is the text at fault, and the cases below expect just that.
std::string could_not_decode(std::string_view text) {
  return "The signature " + std::string(text) +
         " could not be decoded, please check if it is a valid base64 string. The signature "
         "must be a string holding the contents of the signature file (.sig) made by the release "
         "tooling, not its path or its address.";
}

// The untrusted comment padded so that the file's base64 ends in "==", whose last symbol can
// then carry stray bits.
std::string with_two_padding_symbols(std::string text) {
  // Base64 ends in "==" when the size leaves 1 after division by 3. That takes two spaces at most:
  // a size of 300 needs one, 302 needs two, 301 none. They go into the untrusted comment, which is
  // not signed, so the signature stays good.
  auto lines = split_lines(text);
  while (join_lines(lines).size() % 3 != 1) lines[0] += ' ';
  return encode_base64(join_lines(lines));
}

TEST(MinisignVerify, RefusesSettingsThatAreNotBase64OfTheFileText) {
  const auto& f = fixtures();
  const std::string pub = encode_base64(f.test_pub);
  const std::string sig = encode_base64(f.legacy_sig);
  // `by` must not be larger than the text, or the unsigned size would wrap around.
  const auto truncated = [](std::string text, std::size_t by) {
    text.resize(text.size() - by);
    return text;
  };
  const auto with_symbol = [](std::string text, std::size_t offset, char symbol) {
    text[offset] = symbol;
    return text;
  };
  // The signature files encode without padding; this one needs two "=".
  const std::string padded_sig = with_two_padding_symbols(f.legacy_sig);
  std::string dirty_sig = padded_sig;
  // The symbol before "==" carries only two bits of data, so in canonical text it is one of A, Q,
  // g or w. The next character, B, R, h or x, has the same data bits plus a stray 1; a text ending
  // in "\n" goes from "Cg==" to "Ch==".
  const std::size_t last = dirty_sig.size() - 3;
  ++dirty_sig[last];
  // 0xFF occurs nowhere in UTF-8, and in the key below 0xC3 opens a two-byte character that "("
  // can't complete. Both settings are good base64, so only the check of the decoded text can
  // refuse them.
  const std::string not_utf8_sig =
      encode_base64(set_line(0, "untrusted comment: \xFF")(f.legacy_sig));
  const std::string not_utf8_pub = encode_base64(set_line(0, "untrusted \xC3(")(f.test_pub));
  // The bare key line, as the signing tool prints it, is base64 of binary key bytes.
  const std::string key_line = split_lines(f.test_pub)[1];
  struct Case {
    std::string_view name;
    std::string public_key;
    std::string signature;
    std::string error;
  };
  // Offsets and lengths are computed from the encoded text, so the fixtures can be replaced
  // without touching the messages. The plain file texts fail at offset 9, the space after the nine
  // letters of "untrusted". In the last case both settings are bad, and the error must be the
  // public key's.
  const Case cases[] = {
      {"signature with a final line break", pub, sig + "\n",
       "Invalid symbol 10, offset " + std::to_string(sig.size()) + "."},
      {"padded signature with a final line break", pub, padded_sig + "\n",
       "Invalid symbol 10, offset " + std::to_string(padded_sig.size()) + "."},
      {"signature with CRLF", pub, sig + "\r\n",
       "Invalid symbol 13, offset " + std::to_string(sig.size()) + "."},
      {"signature wrapped at 76", pub, sig.substr(0, 76) + "\n" + sig.substr(76),
       "Invalid symbol 10, offset 76."},
      {"signature file text instead of base64", pub, f.legacy_sig, "Invalid symbol 32, offset 9."},
      {"URL-safe signature", pub, with_symbol(sig, 3, '-'), "Invalid symbol 45, offset 3."},
      {"signature cut short", pub, truncated(sig, 1),
       "Invalid input length: " + std::to_string(sig.size() - 1)},
      {"signature with its padding stripped", pub, truncated(padded_sig, 2),
       "Invalid input length: " + std::to_string(padded_sig.size() - 2)},
      {"signature with half its padding", pub, truncated(padded_sig, 1),
       "Invalid input length: " + std::to_string(padded_sig.size() - 1)},
      {"signature with extra padding", pub, sig + "====", "Invalid padding"},
      {"signature with stray bits in its last symbol", pub, dirty_sig,
       "Invalid last symbol " + std::to_string(static_cast<unsigned char>(dirty_sig[last])) +
           ", offset " + std::to_string(last) + "."},
      {"signature that is not UTF-8", pub, not_utf8_sig, could_not_decode(not_utf8_sig)},
      {"public key with a final line break", pub + "\n", sig,
       "Invalid symbol 10, offset " + std::to_string(pub.size()) + "."},
      {"public key file text instead of base64", f.test_pub, sig, "Invalid symbol 32, offset 9."},
      {"public key that is not UTF-8", not_utf8_pub, sig, could_not_decode(not_utf8_pub)},
      {"bare key line", key_line, sig, could_not_decode(key_line)},
      {"bad public key and bad signature", pub + "\n", sig + "\r",
       "Invalid symbol 10, offset " + std::to_string(pub.size()) + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = verify_minisign(c.public_key, c.signature, f.archive);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), c.error);
  }
}

// Signs freshly made data with the real signing tool and the checked-in test key, so sizes and
// contents beyond the fixtures are covered, including an archive of several megabytes.
class MinisignFreshSignatures : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("lumenote-minisign-" + std::to_string(getpid()) +
                                              "-" + std::to_string(std::random_device{}()));

  void SetUp() override {
    // Skipping here keeps the test body from running. TearDown still runs, and removing a
    // directory that was never made is no error for it.
    if (std::system("minisign -v >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "the minisign tool is not installed (scripts/deps installs it)";
    }
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The signature file text, or "" when the tool failed.
  std::string sign(const Bytes& data, bool legacy) {
    const fs::path file = dir / "archive";
    const fs::path sig = dir / "archive.sig";
    {
      // The inner block closes the stream, so all bytes are in the file before the tool reads it.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(data.size()));
    }
    // Without "-l" the tool is expected to make a prehashed signature. Standard input is empty so
    // that it can't wait for an answer, while its error output stays visible in the test log.
    const std::string command = std::string("minisign -S -q") + (legacy ? " -l" : "") + " -s '" +
                                (kTestKeyDir / "test.key").string() + "' -m '" + file.string() +
                                "' -x '" + sig.string() + "' -t 'fresh' </dev/null >/dev/null";
    // The file name is the same for every call, so the exit status has to be checked before
    // reading: an earlier signature may still be there.
    if (std::system(command.c_str()) != 0) return {};
    return read_file(sig);
  }
};

TEST_F(MinisignFreshSignatures, VerifyForEverySizeAndBothAlgorithms) {
  const std::string pub = encode_base64(read_file(kTestKeyDir / "test.pub"));
  // The fixed seed makes the data the same on each run.
  std::mt19937 random(7);
  // Runs from no data at all to 9 MiB (9,437,184 bytes), with 63, 64 and 65 on either side of a
  // power of two.
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 4096, std::size_t{9} << 20};
  for (const std::size_t size : sizes) {
    Bytes data(size);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    for (const bool legacy : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (legacy ? " bytes, legacy" : " bytes, prehashed"));
      const std::string sig = sign(data, legacy);
      ASSERT_FALSE(sig.empty()) << "the minisign tool could not sign";
      const auto verified = verify_minisign(pub, encode_base64(sig), data);
      EXPECT_TRUE(verified) << verified.error();
      // Empty data has no last byte to change, and back() on an empty vector is undefined.
      if (!data.empty()) {
        data.back() ^= 0x80;
        const auto damaged = verify_minisign(pub, encode_base64(sig), data);
        // Flipping the same bit again restores the data for the prehashed round. It comes before
        // the checks, which only need the result already stored in `damaged`.
        data.back() ^= 0x80;
        ASSERT_FALSE(damaged);
        EXPECT_EQ(damaged.error(), kFailed);
      }
    }
  }
}

}  // namespace
}  // namespace lumenote::updater
