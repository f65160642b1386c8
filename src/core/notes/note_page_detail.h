// How parse_note_html reads a page, opened up for its tests, fuzz target and benchmark only.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/base/result.h"
#include "core/notes/note_page.h"

namespace lumenote::notes::detail {

// parse_note_html with the first prefix of the page that is parsed on its own given, the
// prefixes that follow doubling it. `parsed` is the length of the prefix whose head settled
// every lookup, or the page's size when the whole page was parsed.
struct PageReading {
  Result<XiaohongshuNote> note;
  std::size_t parsed;
};
[[nodiscard]] PageReading read_note_page(std::string_view source_url, std::string_view page,
                                         std::size_t first_prefix);

// The note from the whole page parsed in one call and searched entirely, never stopping early:
// the reference that parse_note_html always agrees with.
[[nodiscard]] Result<XiaohongshuNote> parse_whole_note_page(std::string_view source_url,
                                                            std::string_view page);

}  // namespace lumenote::notes::detail
