/*
 * Checks ifind, the substring search that folds ASCII letter case, against one table of texts,
 * needles and expected offsets, where npos means no match and an empty needle matches at 0.
 */
#include "core/base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lumenote::ascii {
namespace {

TEST(Ascii, FindsTheFirstSpellingInAnyLetterCase) {
  constexpr auto npos = std::string_view::npos;
  // The match begins at offset 100000, after a long run of the needle's own first letter, so each
  // earlier position starts a partial match that must be given up.
  const std::string long_text = std::string(100000, 'p') + "PropertY" + std::string(9, 'y');
  struct Case {
    std::string_view text;
    std::string_view needle;
    std::size_t at;
  };
  const Case cases[] = {
      {"<meta property=x>", "property", 6},
      {"<meta PROPERTY=x>", "property", 6},
      {"<meta proPerTy=x>", "PROPERTY", 6},
      {"propert", "property", npos},
      {"", "property", npos},
      {"abc", "", 0},
      {"pproperty", "property", 1},
      {"prop erty property", "property", 10},
      {"property", "property", 0},
      // Only ASCII letters fold: neither digits and marks nor bytes above 0x7F.
      {"a-b a_b", "A_B", 4},
      {"\xC3\xA9t\xC3\x89T", "\xC3\x89t", 3},
      {long_text, "property", 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.substr(0, 40)) + " / " + std::string(c.needle));
    EXPECT_EQ(ifind(c.text, c.needle), c.at);
  }
}

}  // namespace
}  // namespace lumenote::ascii
