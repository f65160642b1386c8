// libFuzzer target for the note page parser. The data, made valid UTF-8 as fetched pages are,
// is the page. Beyond not crashing: a note is returned exactly when it has a title or a body,
// both are cleaned text (no white space but single blanks between words), its hashtags are
// non-empty, unique, without a leading "#" or white space and taken from the title or body,
// the source address comes back unchanged, and the JSON form is valid and reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/json_writer.h"
#include "core/base/utf8.h"
#include "core/notes/note_page.h"

namespace {

namespace notes = lumenote::notes;
namespace utf8 = lumenote::utf8;

constexpr std::string_view kSourceUrl = "https://www.example.com/explore/1?x=中#f";

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check(bool condition, const char* what, std::string_view detail) {
  if (!condition) fail(what, detail);
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8::valid_sequence_length(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Words of valid UTF-8 joined by single blanks: what clean_text makes of any text.
void check_clean(std::string_view text, const char* what) {
  check(valid_utf8(text), what, text);
  if (text.empty()) return;
  check(notes::clean_text(text) == text, what, text);
  check(text.front() != ' ' && text.back() != ' ' && text.find("  ") == std::string_view::npos,
        what, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page =
      utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto note = notes::parse_note_html(kSourceUrl, page);
  if (!note) {
    check(note.error() == notes::kNoTitleOrBodyMessage, "unexpected failure", note.error());
    return 0;
  }
  check(!note->title.empty() || !note->body.empty(), "a note without title and body", page);
  check(note->source_url == kSourceUrl, "source address changed", note->source_url);
  check_clean(note->title, "title not cleaned");
  check_clean(note->body, "body not cleaned");

  const std::string text = note->title + "\n" + note->body;
  std::set<std::string_view> seen;
  for (const std::string& tag : note->hashtags) {
    check(!tag.empty(), "empty hashtag", text);
    check(tag.front() != '#', "hashtag starts with #", tag);
    check(utf8::split_white_space(tag).size() == 1 && utf8::split_white_space(tag)[0] == tag,
          "hashtag with white space", tag);
    check(seen.insert(tag).second, "repeated hashtag", tag);
    check(text.find(tag) != std::string::npos, "hashtag not in title or body", tag);
  }

  const std::string json = lumenote::json::to_json(*note);
  const nlohmann::json read = nlohmann::json::parse(json, nullptr, false);
  check(!read.is_discarded(), "invalid JSON", json);
  check(read.size() == 4 && read.at("title") == note->title && read.at("body") == note->body &&
            read.at("source_url") == note->source_url && read.at("hashtags") == note->hashtags,
        "JSON reads back differently", json);
  return 0;
}
