#include "core/notes/note_page.h"

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <mycss/selectors/value.h>
#include <myhtml/myhtml.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <unordered_set>

#include "core/base/utf8.h"

namespace lumenote::notes {
namespace {

constexpr std::string_view kTitleSelectors[] = {
    R"(meta[property="og:title"])",
    R"(meta[name="twitter:title"])",
};
constexpr std::string_view kDescriptionSelectors[] = {
    R"(meta[property="og:description"])",
    R"(meta[name="description"])",
    R"(meta[name="twitter:description"])",
};
// Removed in this order, each as often as it repeats at the very end.
constexpr std::string_view kTitleSuffixes[] = {" - 小红书", "_小红书", " | 小红书"};
constexpr std::string_view kHashtagTrimSet[] = {"!", ",", ".", "?", "！", "，", "？", "。"};

struct MyhtmlDeleter {
  void operator()(myhtml_t* handle) const noexcept { myhtml_destroy(handle); }
};
struct TreeDeleter {
  void operator()(myhtml_tree_t* tree) const noexcept { myhtml_tree_destroy(tree); }
};
struct MycssDeleter {
  void operator()(mycss_t* handle) const noexcept { mycss_destroy(handle, true); }
};
struct EntryDeleter {
  void operator()(mycss_entry_t* entry) const noexcept { mycss_entry_destroy(entry, true); }
};
struct FinderDeleter {
  void operator()(modest_finder_t* finder) const noexcept { modest_finder_destroy(finder, true); }
};
struct SelectorListDeleter {
  mycss_selectors_t* selectors;
  void operator()(mycss_selectors_list_t* list) const noexcept {
    mycss_selectors_list_destroy(selectors, list, true);
  }
};
using Tree = std::unique_ptr<myhtml_tree_t, TreeDeleter>;
using SelectorList = std::unique_ptr<mycss_selectors_list_t, SelectorListDeleter>;

// The HTML parser, the selector parser and the finder hold no document, only tables and
// memory pools, and setting them up costs about as much as parsing a small page; so each
// thread makes them once and reuses them. The document tree is made for each page. They fail
// only when memory runs out, reported as std::bad_alloc like any other allocation.
class Engines {
 public:
  Engines()
      : html_(myhtml_create()),
        css_(mycss_create()),
        entry_(mycss_entry_create()),
        finder_(modest_finder_create_simple()) {
    if (!html_ || !css_ || !entry_ || !finder_ ||
        myhtml_init(html_.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyCORE_STATUS_OK ||
        mycss_init(css_.get()) != MyCORE_STATUS_OK ||
        mycss_entry_init(css_.get(), entry_.get()) != MyCORE_STATUS_OK) {
      throw std::bad_alloc();
    }
  }

  // The page as a complete document, however malformed.
  Tree parse(std::string_view page) {
    Tree tree(myhtml_tree_create());
    if (!tree || myhtml_tree_init(tree.get(), html_.get()) != MyCORE_STATUS_OK ||
        myhtml_parse(tree.get(), MyENCODING_UTF_8, page.data(), page.size()) != MyCORE_STATUS_OK) {
      throw std::bad_alloc();
    }
    return tree;
  }

  // Null when `text` does not compile to one compound selector (a type and attribute tests
  // without combinators), the only kind these lookups use; an unfinished selector such as
  // "meta[" compiles without the bad flag but with an entry of no type.
  SelectorList compile(std::string_view text) {
    mycss_selectors_t* selectors = mycss_entry_selectors(entry_.get());
    mystatus_t status = MyCORE_STATUS_OK;
    SelectorList list(
        mycss_selectors_parse(selectors, MyENCODING_UTF_8, text.data(), text.size(), &status),
        SelectorListDeleter{selectors});
    if (!list || status != MyCORE_STATUS_OK || (list->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD) ||
        list->entries_list_length != 1) {
      return nullptr;
    }
    for (const mycss_selectors_entry_t* entry = list->entries_list[0].entry; entry != nullptr;
         entry = entry->next) {
      if (entry->type == MyCSS_SELECTORS_TYPE_UNDEF ||
          entry->combinator != MyCSS_SELECTORS_COMBINATOR_UNDEF) {
        return nullptr;
      }
    }
    return list;
  }

  [[nodiscard]] modest_finder_t* finder() const noexcept { return finder_.get(); }

 private:
  // Destroyed in reverse order: the entry before the selector parser it belongs to.
  std::unique_ptr<myhtml_t, MyhtmlDeleter> html_;
  std::unique_ptr<mycss_t, MycssDeleter> css_;
  std::unique_ptr<mycss_entry_t, EntryDeleter> entry_;
  std::unique_ptr<modest_finder_t, FinderDeleter> finder_;
};

Engines& thread_engines() {
  thread_local Engines engines;
  return engines;
}

bool is_element(myhtml_tree_node_t* node) noexcept {
  const myhtml_tag_id_t tag = myhtml_node_tag_id(node);
  return tag != MyHTML_TAG__UNDEF && tag != MyHTML_TAG__TEXT && tag != MyHTML_TAG__COMMENT &&
         tag != MyHTML_TAG__DOCTYPE;
}

bool is_html(myhtml_tree_node_t* node, myhtml_tag_id_t tag) noexcept {
  return myhtml_node_tag_id(node) == tag && myhtml_node_namespace(node) == MyHTML_NAMESPACE_HTML;
}

// The node after `node` in document order below `root`, skipping `node`'s children unless
// `enter`; null after the last.
myhtml_tree_node_t* next_node(myhtml_tree_node_t* node, myhtml_tree_node_t* root, bool enter) {
  if (enter) {
    if (myhtml_tree_node_t* child = myhtml_node_child(node)) return child;
  }
  while (node != root) {
    if (myhtml_tree_node_t* sibling = myhtml_node_next(node)) return sibling;
    node = myhtml_node_parent(node);
  }
  return nullptr;
}

// The first element of the document in document order for which `accept` holds. The parser
// keeps an HTML template's contents as the template's children, but they are not part of the
// document (a browser's selectors do not see them), so they are skipped.
template <class Accept>
myhtml_tree_node_t* first_element(myhtml_tree_t* tree, Accept accept) {
  myhtml_tree_node_t* root = myhtml_tree_get_document(tree);
  for (myhtml_tree_node_t* node = root; node != nullptr;
       node = next_node(node, root, !is_html(node, MyHTML_TAG_TEMPLATE))) {
    if (is_element(node) && accept(node)) return node;
  }
  return nullptr;
}

std::string_view attribute_value(myhtml_tree_attr_t* attribute) {
  std::size_t length = 0;
  const char* value = myhtml_attribute_value(attribute, &length);
  return value == nullptr ? std::string_view() : std::string_view(value, length);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// modest compares the values of `[name="value"]` tests without regard to ASCII case (it reads
// its case flag the wrong way round), where HTML compares the values of these attributes
// exactly; so each such test of a match is checked again byte for byte.
bool attribute_values_match_exactly(myhtml_tree_node_t* node, const mycss_selectors_entry_t* entry) {
  for (; entry != nullptr; entry = entry->next) {
    if (entry->type != MyCSS_SELECTORS_TYPE_ATTRIBUTE || entry->key == nullptr ||
        entry->value == nullptr) {
      continue;
    }
    const auto* test = static_cast<const mycss_selectors_object_attribute_t*>(entry->value);
    if (test->match != MyCSS_SELECTORS_MATCH_EQUAL || test->mod == MyCSS_SELECTORS_MOD_I ||
        test->value == nullptr) {
      continue;
    }
    const std::string_view key(entry->key->data, entry->key->length);
    const std::string_view expected(test->value->data, test->value->length);
    // Attribute names match without regard to case; the first attribute of a name counts.
    myhtml_tree_attr_t* attribute = myhtml_node_attribute_first(node);
    for (; attribute != nullptr; attribute = myhtml_attribute_next(attribute)) {
      std::size_t length = 0;
      const char* name = myhtml_attribute_key(attribute, &length);
      if (name != nullptr && equal_ignoring_ascii_case(std::string_view(name, length), key)) break;
    }
    if (attribute == nullptr || attribute_value(attribute) != expected) return false;
  }
  return true;
}

void record_match(modest_finder_t*, myhtml_tree_node_t* node, mycss_selectors_list_t*,
                  mycss_selectors_entry_t*, mycss_selectors_specificity_t*, void* found) {
  *static_cast<myhtml_tree_node_t**>(found) = node;
}

bool matches(modest_finder_t* finder, myhtml_tree_node_t* node, mycss_selectors_list_t* list) {
  mycss_selectors_entry_t* first = list->entries_list[0].entry;
  mycss_selectors_specificity_t specificity = list->entries_list[0].specificity;
  myhtml_tree_node_t* found = nullptr;
  // Tests `node` alone against the compound selector, so the walk can stop at the first match.
  modest_finder_node_combinator_undef(finder, node, list, first, &specificity, record_match, &found);
  return found == node && attribute_values_match_exactly(node, first);
}

// The "content" of the first element matching each selector in turn: an element without one
// sends the lookup to the next selector, not to later elements of the same selector.
std::optional<std::string> first_meta_content(Engines& engines, myhtml_tree_t* tree,
                                              std::span<const std::string_view> selectors) {
  for (const std::string_view text : selectors) {
    const SelectorList list = engines.compile(text);
    if (!list) continue;
    myhtml_tree_node_t* element = first_element(tree, [&](myhtml_tree_node_t* node) {
      return matches(engines.finder(), node, list.get());
    });
    if (element == nullptr) continue;
    if (myhtml_tree_attr_t* content = myhtml_attribute_by_key(element, "content", 7)) {
      return std::string(attribute_value(content));
    }
  }
  return std::nullopt;
}

// The text of the first HTML title element; a title of SVG or MathML is not the document's.
std::optional<std::string> document_title(myhtml_tree_t* tree) {
  myhtml_tree_node_t* title = first_element(
      tree, [](myhtml_tree_node_t* node) { return is_html(node, MyHTML_TAG_TITLE); });
  if (title == nullptr) return std::nullopt;
  std::string text;
  for (myhtml_tree_node_t* node = myhtml_node_child(title); node != nullptr;
       node = next_node(node, title, true)) {
    if (myhtml_node_tag_id(node) != MyHTML_TAG__TEXT) continue;
    std::size_t length = 0;
    if (const char* data = myhtml_node_text(node, &length)) text.append(data, length);
  }
  return text;
}

std::string_view without_title_suffixes(std::string_view title) {
  for (const std::string_view suffix : kTitleSuffixes) {
    while (title.ends_with(suffix)) title.remove_suffix(suffix.size());
  }
  return title;
}

// The length of the trim-set character that `tag` starts (or, with `at_end`, ends) with, or 0.
std::size_t trim_mark_length(std::string_view tag, bool at_end) {
  for (const std::string_view mark : kHashtagTrimSet) {
    if (at_end ? tag.ends_with(mark) : tag.starts_with(mark)) return mark.size();
  }
  return 0;
}

std::string_view trim_hashtag(std::string_view tag) {
  while (const std::size_t length = trim_mark_length(tag, false)) tag.remove_prefix(length);
  while (const std::size_t length = trim_mark_length(tag, true)) tag.remove_suffix(length);
  return tag;
}

}  // namespace

void write_json(json::Writer& writer, const XiaohongshuNote& note) {
  writer.begin_object()
      .key("source_url").value(note.source_url)
      .key("title").value(note.title)
      .key("body").value(note.body)
      .key("hashtags").begin_array();
  for (const std::string& tag : note.hashtags) writer.value(tag);
  writer.end_array().end_object();
}

std::string clean_text(std::string_view text) {
  std::string out;
  for (const std::string_view piece : utf8::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::vector<std::string> collect_hashtags(std::string_view text) {
  std::vector<std::string> tags;
  std::unordered_set<std::string_view> seen;
  for (const std::string_view token : utf8::split_white_space(text)) {
    if (token.front() != '#') continue;
    std::string_view tag = trim_hashtag(token);
    tag.remove_prefix(std::min(tag.find_first_not_of('#'), tag.size()));
    if (tag.empty() || !seen.insert(tag).second) continue;
    tags.emplace_back(tag);
  }
  return tags;
}

Result<XiaohongshuNote> parse_note_html(std::string_view source_url, std::string_view page) {
  Engines& engines = thread_engines();
  const Tree tree = engines.parse(page);

  std::optional<std::string> raw_title = first_meta_content(engines, tree.get(), kTitleSelectors);
  if (!raw_title) raw_title = document_title(tree.get());
  std::string title = raw_title ? clean_text(without_title_suffixes(*raw_title)) : std::string();

  const std::optional<std::string> description =
      first_meta_content(engines, tree.get(), kDescriptionSelectors);
  std::string body = description ? clean_text(*description) : std::string();

  if (title.empty() && body.empty()) return fail(std::string(kNoTitleOrBodyMessage));
  std::vector<std::string> hashtags = collect_hashtags(title + "\n" + body);
  return XiaohongshuNote{std::string(source_url), std::move(title), std::move(body),
                         std::move(hashtags)};
}

}  // namespace lumenote::notes
