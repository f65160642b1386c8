#include "core/base/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace lumenote::json {
namespace {

TEST(JsonNesting, CountsArraysAndObjectsOutsideStringsUpToJustPastTheLimit) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t depth;
  };
  const Case cases[] = {
      {"", 64, 0},
      {"1", 64, 0},
      {"[]", 64, 1},
      {"{\"a\":[1,{\"b\":[]}]}", 64, 4},
      {"[][][]", 64, 1},
      {"[[]][[[]]]", 64, 3},
      // Strings: brackets inside do not count, an escaped quote does not end one, an escaped
      // backslash before a quote does.
      {"[\"[[[\"]", 64, 1},
      {"[\"\\\"[[\"]", 64, 1},
      {"[\"\\\\\",[[]]]", 64, 3},
      {"[\"\\\\\\\"[\",[]]", 64, 2},
      {"{\"[{\":\"}]\"}", 64, 1},
      // Malformed text: stray closers do not go below zero; an unclosed string hides the rest.
      {"]]][[", 64, 2},
      {"[\"[[[[", 64, 1},
      // Past the limit, counting stops one level further.
      {std::string(10, '['), 3, 4},
      {std::string(100'000, '[') + std::string(100'000, ']'), 64, 65},
      {std::string(64, '[') + std::string(64, ']'), 64, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(nesting_depth(c.text, c.limit), c.depth);
  }
}

}  // namespace
}  // namespace lumenote::json
