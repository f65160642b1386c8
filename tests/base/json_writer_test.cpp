/*
 * Checks the JSON writer at two levels: whole documents built through chained Writer calls, and
 * single strings passed to append_quoted. Expected texts are compared byte for byte, so member
 * order, spacing and the choice of escapes are all part of the contract.
 */
#include "core/base/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumenote::json {
namespace {

TEST(JsonWriter, WritesCompactMembersInDeclaredOrder) {
  Writer writer;
  writer.begin_object()
      .key("zeta").value("最后")
      .key("alpha").value(true)
      .key("count").value(std::uint64_t{13981016})
      .key("delta").value(std::int64_t{-5})
      .key("none").null()
      .key("list").begin_array().value(1).value("x").begin_object().end_object().end_array()
      .end_object();
  EXPECT_EQ(writer.str(),
            R"({"zeta":"最后","alpha":true,"count":13981016,"delta":-5,"none":null,"list":[1,"x",{}]})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  // The control-character row gives its length explicitly, because a view made from the bare
  // literal would end before the NUL byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain 中文 😆", R"("plain 中文 😆")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"</script>", R"("</script>")"},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    std::string out;
    append_quoted(out, text);
    EXPECT_EQ(out, expected);
  }
}

// Each ill-formed part becomes one U+FFFD: the overlong pair C0 AF gives two, the surrogate ED A0
// 80 three.
TEST(JsonWriter, ReplacesInvalidUtf8SoTheOutputStaysValidJson) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // truncated
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
  };
  for (const auto& [text, replaced] : cases) {
    // PrintToString keeps the trace readable, since the raw text is not valid UTF-8.
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    std::string out;
    append_quoted(out, text);
    EXPECT_EQ(out, "\"" + std::string(replaced) + "\"");
    // A separate parser confirms the result, beyond the comparison with the expected bytes.
    EXPECT_TRUE(nlohmann::json::accept(out));
  }
}

}  // namespace
}  // namespace lumenote::json
