// libFuzzer target comparing the two ways the note page parser can read a page: from prefixes
// parsed on their own, stopping once a prefix's head settles every lookup (what
// parse_note_html does), and from the whole page. They must always give the same note or the
// same failure. The first two bytes choose the first prefix's length and the third a start
// of the page; the rest, made valid UTF-8 as fetched pages are, follows it. Three times as many
// blanks end the page: prefixes are parsed on their own only while at most half the page, so
// one of them takes in all of the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "core/base/utf8.h"
#include "core/notes/note_page_detail.h"

namespace {

namespace notes = lumenote::notes;

constexpr std::string_view kSourceUrl = "https://www.example.com/explore/1";

// Page starts whose metadata settles some or all lookups once the input makes a body: the
// fuzzer does not see into the parser, so it would seldom write such a head by itself.
constexpr std::string_view kPageStarts[] = {
    "",
    R"(<meta property="og:title" content="T"><meta property="og:description" content="D">)",
    R"(<meta property="og:title"><meta name="twitter:title" content="T">)"
    R"(<meta property="og:description"><meta name="description" content="D">)",
    R"(<meta property="og:title"><meta name="twitter:title"><meta property="og:description">)"
    R"(<meta name="description"><meta name="twitter:description">)",
    R"(<meta property="og:title" content=""><meta property="og:description">)"
    R"(<meta name="description"><meta name="twitter:description">)",
    // The platform's own form: og:* written with name=, which settles no lookup in the head.
    R"(<meta name="og:title" content="T"><meta name="og:description" content="D">)"
    R"(<meta name="description" content="D2">)",
};

std::string describe(const lumenote::Result<notes::XiaohongshuNote>& note) {
  return note ? "title \"" + note->title + "\", body \"" + note->body + "\"" : note.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::string page(kPageStarts[data[2] % std::size(kPageStarts)]);
  page += lumenote::utf8::decode_lossy(
      std::string_view(reinterpret_cast<const char*>(data + 3), size - 3));
  const std::size_t choice = data[0] | static_cast<std::size_t>(data[1]) << 8;
  const std::size_t first_prefix = 1 + choice % (page.size() + 1);
  page.append(3 * page.size(), ' ');

  const auto reading = notes::detail::read_note_page(kSourceUrl, page, first_prefix);
  const auto whole = notes::detail::parse_whole_note_page(kSourceUrl, page);
  const bool same = reading.note.has_value() == whole.has_value() &&
                    (whole ? *reading.note == *whole : reading.note.error() == whole.error());
  if (!same) {
    std::fprintf(stderr, "first prefix %zu, stopped after %zu of %zu bytes: %s\nwhole page: %s\n",
                 first_prefix, reading.parsed, page.size(), describe(reading.note).c_str(),
                 describe(whole).c_str());
    std::abort();
  }
  return 0;
}
