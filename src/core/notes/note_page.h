// Reading a fetched public note page: title and description from the page's sharing metadata
// (the title falling back to the document title, then to metadata written with `name=`), the
// platform's site-name suffix removed, white space collapsed, hashtags collected. Nothing else
// of the page is read. The platform's stand-in pages for notes that are not public are no note.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_writer.h"
#include "core/base/result.h"

namespace lumenote::notes {

inline constexpr std::string_view kNoTitleOrBodyMessage =
    "没有从公开页面识别到标题和正文，请改为粘贴笔记正文。";

// The result of `extract_xiaohongshu_note`; members in this order in its JSON form.
struct XiaohongshuNote {
  std::string source_url;
  std::string title;
  std::string body;
  std::vector<std::string> hashtags;

  friend bool operator==(const XiaohongshuNote&, const XiaohongshuNote&) = default;
};
void write_json(json::Writer& writer, const XiaohongshuNote& note);

// Parses `page` (UTF-8 text) as an HTML document and builds the note, or fails with
// kNoTitleOrBodyMessage when neither a title nor a body is found, or when they are only the
// texts of the platform's stand-in pages (its generic titles and slogan). Pure; any thread.
[[nodiscard]] Result<XiaohongshuNote> parse_note_html(std::string_view source_url,
                                                      std::string_view page);

// `text` split at runs of Unicode white space and joined with single blanks.
[[nodiscard]] std::string clean_text(std::string_view text);

// The "#" tags of `text` in order of first appearance, each once, without the "#".
[[nodiscard]] std::vector<std::string> collect_hashtags(std::string_view text);

}  // namespace lumenote::notes
