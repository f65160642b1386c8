#include "core/base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenote::utf8 {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedPart) {
  const std::string r(kReplacementCharacter);
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"标题 😆", "标题 😆"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82" "A", r + "A"},           // a cut-short sequence is one replacement
      {"\xE2\x82", r},                     // ... also at the end
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},                 // overlong: no valid start, two bytes
      {"\xED\xA0\x80", r + r + r},         // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
      {"\x80\x80", r + r},                 // stray continuation bytes
      {"\xB1\xEA\xCC\xE2", r + r + r + r}, // GB 18030 text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_lossy(c.bytes), c.text);
    EXPECT_EQ(is_valid(c.bytes), c.bytes == c.text);
  }
}

TEST(Utf8, SplitsAtRunsOfUnicodeWhiteSpace) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Pieces pieces;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\r\n\v\f", {}},
      {"a b", {"a", "b"}},
      {"  a  \n\n b ", {"a", "b"}},
      {"a\u3000b\u00A0c\u2003d\u0085e\u2028f\u202Fg\u205Fh\u1680i", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {"a\u200Bb", {"a\u200Bb"}},  // zero width space is not white space
      {"a\uFEFFb", {"a\uFEFFb"}},
      {"x\xFF y", {"x\xFF", "y"}},  // ill-formed bytes stay in their piece
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_white_space(c.text), c.pieces);
  }
}

}  // namespace
}  // namespace lumenote::utf8
