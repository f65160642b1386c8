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
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/base/ascii.h"
#include "core/base/shared_library.h"
#include "core/base/utf8.h"
#include "core/notes/note_page_detail.h"

namespace lumenote::notes {
namespace {

// The HTML parser's calls, opened with the first note page (core/base/shared_library.h): the
// window's start does not load it.
struct ModestCalls {
  decltype(&::modest_finder_create_simple) modest_finder_create_simple;
  decltype(&::modest_finder_destroy) modest_finder_destroy;
  decltype(&::modest_finder_node_combinator_undef) modest_finder_node_combinator_undef;
  decltype(&::mycss_create) mycss_create;
  decltype(&::mycss_destroy) mycss_destroy;
  decltype(&::mycss_entry_create) mycss_entry_create;
  decltype(&::mycss_entry_destroy) mycss_entry_destroy;
  decltype(&::mycss_entry_init) mycss_entry_init;
  decltype(&::mycss_entry_selectors) mycss_entry_selectors;
  decltype(&::mycss_init) mycss_init;
  decltype(&::mycss_selectors_list_destroy) mycss_selectors_list_destroy;
  decltype(&::mycss_selectors_parse) mycss_selectors_parse;
  decltype(&::myhtml_attribute_by_key) myhtml_attribute_by_key;
  decltype(&::myhtml_attribute_key) myhtml_attribute_key;
  decltype(&::myhtml_attribute_next) myhtml_attribute_next;
  decltype(&::myhtml_attribute_value) myhtml_attribute_value;
  decltype(&::myhtml_create) myhtml_create;
  decltype(&::myhtml_destroy) myhtml_destroy;
  decltype(&::myhtml_encoding_set) myhtml_encoding_set;
  decltype(&::myhtml_init) myhtml_init;
  decltype(&::myhtml_node_attribute_first) myhtml_node_attribute_first;
  decltype(&::myhtml_node_child) myhtml_node_child;
  decltype(&::myhtml_node_namespace) myhtml_node_namespace;
  decltype(&::myhtml_node_next) myhtml_node_next;
  decltype(&::myhtml_node_parent) myhtml_node_parent;
  decltype(&::myhtml_node_tag_id) myhtml_node_tag_id;
  decltype(&::myhtml_node_text) myhtml_node_text;
  decltype(&::myhtml_parse) myhtml_parse;
  decltype(&::myhtml_parse_chunk) myhtml_parse_chunk;
  decltype(&::myhtml_tree_create) myhtml_tree_create;
  decltype(&::myhtml_tree_destroy) myhtml_tree_destroy;
  decltype(&::myhtml_tree_get_document) myhtml_tree_get_document;
  decltype(&::myhtml_tree_get_node_body) myhtml_tree_get_node_body;
  decltype(&::myhtml_tree_get_node_head) myhtml_tree_get_node_head;
  decltype(&::myhtml_tree_init) myhtml_tree_init;
};

const ModestCalls* modest_calls() {
  return bind_once<ModestCalls>([](ModestCalls& c) {
    static SharedLibrary library("libmodest.so.0");
    return library.bind(c.modest_finder_create_simple, "modest_finder_create_simple") &&
           library.bind(c.modest_finder_destroy, "modest_finder_destroy") &&
           library.bind(c.modest_finder_node_combinator_undef, "modest_finder_node_combinator_undef") &&
           library.bind(c.mycss_create, "mycss_create") &&
           library.bind(c.mycss_destroy, "mycss_destroy") &&
           library.bind(c.mycss_entry_create, "mycss_entry_create") &&
           library.bind(c.mycss_entry_destroy, "mycss_entry_destroy") &&
           library.bind(c.mycss_entry_init, "mycss_entry_init") &&
           library.bind(c.mycss_entry_selectors, "mycss_entry_selectors") &&
           library.bind(c.mycss_init, "mycss_init") &&
           library.bind(c.mycss_selectors_list_destroy, "mycss_selectors_list_destroy") &&
           library.bind(c.mycss_selectors_parse, "mycss_selectors_parse") &&
           library.bind(c.myhtml_attribute_by_key, "myhtml_attribute_by_key") &&
           library.bind(c.myhtml_attribute_key, "myhtml_attribute_key") &&
           library.bind(c.myhtml_attribute_next, "myhtml_attribute_next") &&
           library.bind(c.myhtml_attribute_value, "myhtml_attribute_value") &&
           library.bind(c.myhtml_create, "myhtml_create") &&
           library.bind(c.myhtml_destroy, "myhtml_destroy") &&
           library.bind(c.myhtml_encoding_set, "myhtml_encoding_set") &&
           library.bind(c.myhtml_init, "myhtml_init") &&
           library.bind(c.myhtml_node_attribute_first, "myhtml_node_attribute_first") &&
           library.bind(c.myhtml_node_child, "myhtml_node_child") &&
           library.bind(c.myhtml_node_namespace, "myhtml_node_namespace") &&
           library.bind(c.myhtml_node_next, "myhtml_node_next") &&
           library.bind(c.myhtml_node_parent, "myhtml_node_parent") &&
           library.bind(c.myhtml_node_tag_id, "myhtml_node_tag_id") &&
           library.bind(c.myhtml_node_text, "myhtml_node_text") &&
           library.bind(c.myhtml_parse, "myhtml_parse") &&
           library.bind(c.myhtml_parse_chunk, "myhtml_parse_chunk") &&
           library.bind(c.myhtml_tree_create, "myhtml_tree_create") &&
           library.bind(c.myhtml_tree_destroy, "myhtml_tree_destroy") &&
           library.bind(c.myhtml_tree_get_document, "myhtml_tree_get_document") &&
           library.bind(c.myhtml_tree_get_node_body, "myhtml_tree_get_node_body") &&
           library.bind(c.myhtml_tree_get_node_head, "myhtml_tree_get_node_head") &&
           library.bind(c.myhtml_tree_init, "myhtml_tree_init");
  });
}

// Only reached once modest_calls() has answered.
const ModestCalls& modest() { return bound(modest_calls()); }

// The first prefix of a page parsed in the hope that its head settles the lookups (see
// read_metadata). A 70 KiB head with og:title near its end, as on the benchmark page, settles in
// the first prefix that holds that tag, 128 KiB.
constexpr std::size_t kFirstPrefix = 16 * 1024;

constexpr std::string_view kTitleSelectors[] = {
    R"(meta[property="og:title"])",
    R"(meta[name="twitter:title"])",
};
// The attribute that the first title selector needs: a head settles the title lookup only with a
// match for that selector (without one the body could still match it).
constexpr std::string_view kSettlingAttribute = "property";
static_assert(kTitleSelectors[0].starts_with("meta[property="));
// Read only when the lookups above and the document title find nothing: the platform writes its
// sharing metadata with `name=` where `property=` belongs, and some of its pages have no other
// title.
constexpr std::string_view kLastTitleSelectors[] = {
    R"(meta[name="og:title"])",
};
constexpr std::string_view kDescriptionSelectors[] = {
    R"(meta[property="og:description"])",
    R"(meta[name="description"])",
    R"(meta[name="twitter:description"])",
};
// Removed in this order, each as often as it repeats at the very end.
constexpr std::string_view kTitleSuffixes[] = {" - 小红书", "_小红书", " | 小红书"};
constexpr std::string_view kHashtagTrimSet[] = {"!", ",", ".", "?", "！", "，", "？", "。"};

// What the platform serves logged-out and blocked visitors in place of a note, with status 200:
// titles (as cleaned, site-name suffix removed) and slogans. A page whose title and body are
// each empty or one of these is a stand-in, not a note. kAnyNumber stands for a number written
// in ASCII digits (the user count changes over the years), with or without a blank after it.
constexpr std::string_view kAnyNumber = "{n}";
constexpr std::string_view kStandInTexts[] = {
    "小红书 - 你访问的页面不见了",
    "小红书 - 你的生活指南",
    "安全验证",
    "{n}亿人的生活经验，都在小红书",
};

struct MyhtmlDeleter {
  void operator()(myhtml_t* handle) const noexcept { modest().myhtml_destroy(handle); }
};
struct TreeDeleter {
  void operator()(myhtml_tree_t* tree) const noexcept { modest().myhtml_tree_destroy(tree); }
};
struct MycssDeleter {
  void operator()(mycss_t* handle) const noexcept { modest().mycss_destroy(handle, true); }
};
struct EntryDeleter {
  void operator()(mycss_entry_t* entry) const noexcept { modest().mycss_entry_destroy(entry, true); }
};
struct FinderDeleter {
  void operator()(modest_finder_t* finder) const noexcept { modest().modest_finder_destroy(finder, true); }
};
struct SelectorListDeleter {
  mycss_selectors_t* selectors;
  void operator()(mycss_selectors_list_t* list) const noexcept {
    modest().mycss_selectors_list_destroy(selectors, list, true);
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
      : html_(modest().myhtml_create()),
        css_(modest().mycss_create()),
        entry_(modest().mycss_entry_create()),
        finder_(modest().modest_finder_create_simple()) {
    if (!html_ || !css_ || !entry_ || !finder_ ||
        modest().myhtml_init(html_.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyCORE_STATUS_OK ||
        modest().mycss_init(css_.get()) != MyCORE_STATUS_OK ||
        modest().mycss_entry_init(css_.get(), entry_.get()) != MyCORE_STATUS_OK) {
      throw std::bad_alloc();
    }
  }

  // An empty document to parse UTF-8 into.
  Tree new_tree() {
    Tree tree(modest().myhtml_tree_create());
    if (!tree || modest().myhtml_tree_init(tree.get(), html_.get()) != MyCORE_STATUS_OK) {
      throw std::bad_alloc();
    }
    modest().myhtml_encoding_set(tree.get(), MyENCODING_UTF_8);
    return tree;
  }

  // Null when `text` does not compile to one compound selector (a type and attribute tests
  // without combinators), the only kind these lookups use; an unfinished selector such as
  // "meta[" compiles without the bad flag but with an entry of no type.
  SelectorList compile(std::string_view text) {
    mycss_selectors_t* selectors = modest().mycss_entry_selectors(entry_.get());
    mystatus_t status = MyCORE_STATUS_OK;
    SelectorList list(
        modest().mycss_selectors_parse(selectors, MyENCODING_UTF_8, text.data(), text.size(), &status),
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
  const myhtml_tag_id_t tag = modest().myhtml_node_tag_id(node);
  return tag != MyHTML_TAG__UNDEF && tag != MyHTML_TAG__TEXT && tag != MyHTML_TAG__COMMENT &&
         tag != MyHTML_TAG__DOCTYPE;
}

bool is_html(myhtml_tree_node_t* node, myhtml_tag_id_t tag) noexcept {
  return modest().myhtml_node_tag_id(node) == tag && modest().myhtml_node_namespace(node) == MyHTML_NAMESPACE_HTML;
}

// The node after `node` in document order below `root`, skipping `node`'s children unless
// `enter`; null after the last.
myhtml_tree_node_t* next_node(myhtml_tree_node_t* node, myhtml_tree_node_t* root, bool enter) {
  if (enter) {
    if (myhtml_tree_node_t* child = modest().myhtml_node_child(node)) return child;
  }
  while (node != root) {
    if (myhtml_tree_node_t* sibling = modest().myhtml_node_next(node)) return sibling;
    node = modest().myhtml_node_parent(node);
  }
  return nullptr;
}

// The first element in document order of `root` and its descendants for which `accept` holds.
// The parser keeps an HTML template's contents as the template's children, but they are not
// part of the document (a browser's selectors do not see them), so they are skipped.
template <class Accept>
myhtml_tree_node_t* first_element(myhtml_tree_node_t* root, Accept accept) {
  for (myhtml_tree_node_t* node = root; node != nullptr;
       node = next_node(node, root, !is_html(node, MyHTML_TAG_TEMPLATE))) {
    if (is_element(node) && accept(node)) return node;
  }
  return nullptr;
}

std::string_view attribute_value(myhtml_tree_attr_t* attribute) {
  std::size_t length = 0;
  const char* value = modest().myhtml_attribute_value(attribute, &length);
  return value == nullptr ? std::string_view() : std::string_view(value, length);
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
    myhtml_tree_attr_t* attribute = modest().myhtml_node_attribute_first(node);
    for (; attribute != nullptr; attribute = modest().myhtml_attribute_next(attribute)) {
      std::size_t length = 0;
      const char* name = modest().myhtml_attribute_key(attribute, &length);
      if (name != nullptr && ascii::iequal(std::string_view(name, length), key)) break;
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
  modest().modest_finder_node_combinator_undef(finder, node, list, first, &specificity, record_match, &found);
  return found == node && attribute_values_match_exactly(node, first);
}

// Where the lookups search: the whole document once parsed, or only its head once final, where
// what is missing may still come later in the document.
enum class Scope { kDocument, kFinalHead };

// A lookup's answer, unless `open`: searched in the head only, its answer may lie further on.
struct Lookup {
  bool open = false;
  std::optional<std::string> value;
};

// The "content" of the first element matching each selector in turn: an element without one
// sends the lookup to the next selector, not to later elements of the same selector. In the
// head, a selector that matches nothing leaves the answer open, as the body may match it.
Lookup first_meta_content(Engines& engines, myhtml_tree_node_t* root, Scope scope,
                          std::span<const std::string_view> selectors) {
  for (const std::string_view text : selectors) {
    const SelectorList list = engines.compile(text);
    if (!list) continue;
    myhtml_tree_node_t* element = first_element(root, [&](myhtml_tree_node_t* node) {
      return matches(engines.finder(), node, list.get());
    });
    if (element == nullptr) {
      if (scope == Scope::kFinalHead) return {.open = true, .value = std::nullopt};
      continue;
    }
    if (myhtml_tree_attr_t* content = modest().myhtml_attribute_by_key(element, "content", 7)) {
      return {.open = false, .value = std::string(attribute_value(content))};
    }
  }
  return {};
}

// The text of the first HTML title element; a title of SVG or MathML is not the document's.
std::optional<std::string> document_title(myhtml_tree_node_t* root) {
  myhtml_tree_node_t* title = first_element(
      root, [](myhtml_tree_node_t* node) { return is_html(node, MyHTML_TAG_TITLE); });
  if (title == nullptr) return std::nullopt;
  std::string text;
  for (myhtml_tree_node_t* node = modest().myhtml_node_child(title); node != nullptr;
       node = next_node(node, title, true)) {
    if (modest().myhtml_node_tag_id(node) != MyHTML_TAG__TEXT) continue;
    std::size_t length = 0;
    if (const char* data = modest().myhtml_node_text(node, &length)) text.append(data, length);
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

// True when `text` is `pattern` with kAnyNumber (if it has it) standing for a number.
bool matches_stand_in_text(std::string_view text, std::string_view pattern) {
  const std::size_t number = pattern.find(kAnyNumber);
  if (number == std::string_view::npos) return text == pattern;
  if (!text.starts_with(pattern.substr(0, number))) return false;
  text.remove_prefix(number);
  const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  if (digits == 0) return false;
  text.remove_prefix(digits);
  if (text.starts_with(' ')) text.remove_prefix(1);
  return text == pattern.substr(number + kAnyNumber.size());
}

bool is_stand_in_text(std::string_view text) {
  return text.empty() || std::ranges::any_of(kStandInTexts, [&](std::string_view pattern) {
           return matches_stand_in_text(text, pattern);
         });
}

struct Metadata {
  std::optional<std::string> title;
  std::optional<std::string> description;
};

// The raw title and description found below `root`, or nothing when `root` is the final head
// and that leaves either of them open.
std::optional<Metadata> look_up(Engines& engines, myhtml_tree_node_t* root, Scope scope) {
  Lookup title = first_meta_content(engines, root, scope, kTitleSelectors);
  if (title.open) return std::nullopt;
  if (!title.value) title.value = document_title(root);
  if (!title.value) {
    // The body may still hold a title element, which comes first.
    if (scope == Scope::kFinalHead) return std::nullopt;
    title = first_meta_content(engines, root, scope, kLastTitleSelectors);
  }
  Lookup description = first_meta_content(engines, root, scope, kDescriptionSelectors);
  if (description.open) return std::nullopt;
  return Metadata{std::move(title.value), std::move(description.value)};
}

void check_parsed(mystatus_t status) {
  if (status != MyCORE_STATUS_OK) throw std::bad_alloc();
}

// Whether the page ends inside a tag's name ("<a", "</ab<c"), which the end of the file drops:
// what follows the last blank, "/" or ">" holds a "<" and a letter, or is a letter after "</".
bool ends_in_tag_name(std::string_view page) {
  const std::size_t stop = page.find_last_of("\t\n\f\r />");
  const std::size_t from = stop == std::string_view::npos ? 0 : stop + 1;
  if (from < page.size() && ascii::is_letter(page[from]) && from >= 2 && page[from - 1] == '/' &&
      page[from - 2] == '<') {
    return true;
  }
  for (std::size_t at = page.find('<', from); at != std::string_view::npos; at = page.find('<', at + 1)) {
    if (at + 1 < page.size() && ascii::is_letter(page[at + 1])) return true;
  }
  return false;
}

Metadata read_whole_page(Engines& engines, std::string_view page) {
  // modest, ending a page inside a start tag's name, can merge the text it makes of the tag
  // with text before it through a memcpy of overlapping memory (seen after blanks before the
  // head). A blank after the name keeps it off that path and changes nothing read: the end of
  // the file drops an unfinished tag all the same, and a title element cut there only gains a
  // blank at its end, which cleaning removes.
  std::string ended;
  if (ends_in_tag_name(page)) {
    ended.reserve(page.size() + 1);
    ended.append(page).push_back(' ');
    page = ended;
  }
  const Tree tree = engines.new_tree();
  check_parsed(modest().myhtml_parse(tree.get(), MyENCODING_UTF_8, page.data(), page.size()));
  return *look_up(engines, modest().myhtml_tree_get_document(tree.get()), Scope::kDocument);
}

// The lookups over the page, parsing no more of it than they need. Once the parser has made
// the body element, the head is final: the tree rules then put every later element (a meta or
// title too) into the body or after it, never into the head or before it. So when the head
// settles every lookup, the rest of the page cannot change the answer and is not parsed.
//
// modest can take a page in pieces, but misreads some things cut between two pieces (the end
// tag of a title, style or textarea element, a numeric character reference before its ";", the
// "<!--" of a comment), so each tree here is parsed from one stretch of the page in one call.
// A prefix so parsed and left unfinished (ending it would apply the end-of-file rules, which
// make a body) holds the tree that a parse of the whole page had built by the prefix's end;
// no later byte has had a say in it. Prefixes double from `first_prefix` while at most half
// the page, then the whole page is parsed, so a head that never settles (a frameset page, a
// page without body content, metadata in the body) costs at most two whole parses.
//
// The tokenizer takes an attribute name as written but for ASCII case, so a prefix that ends
// before the first spelling of kSettlingAttribute cannot settle and is not parsed. The
// platform's own pages write their og:* tags with name= and mostly spell it nowhere: they go
// straight to the whole parse.
Metadata read_metadata(Engines& engines, std::string_view page, std::size_t first_prefix,
                       std::size_t& parsed) {
  const std::size_t spelled = ascii::ifind(page.substr(0, page.size() / 2), kSettlingAttribute);
  for (std::size_t prefix = std::max<std::size_t>(first_prefix, 1);
       spelled != std::string_view::npos && prefix <= page.size() / 2; prefix *= 2) {
    if (prefix < spelled + kSettlingAttribute.size()) continue;
    const Tree tree = engines.new_tree();
    check_parsed(modest().myhtml_parse_chunk(tree.get(), page.data(), prefix));
    if (modest().myhtml_tree_get_node_body(tree.get()) == nullptr) continue;
    myhtml_tree_node_t* head = modest().myhtml_tree_get_node_head(tree.get());
    if (head == nullptr) break;
    std::optional<Metadata> found = look_up(engines, head, Scope::kFinalHead);
    if (!found) break;
    parsed = prefix;
    return std::move(*found);
  }
  parsed = page.size();
  return read_whole_page(engines, page);
}

Result<XiaohongshuNote> make_note(std::string_view source_url, const Metadata& found) {
  std::string title =
      found.title ? clean_text(without_title_suffixes(*found.title)) : std::string();
  std::string body = found.description ? clean_text(*found.description) : std::string();
  // Covers the empty page as well as the stand-in pages.
  if (is_stand_in_text(title) && is_stand_in_text(body)) {
    return fail(std::string(kNoTitleOrBodyMessage));
  }
  std::vector<std::string> hashtags = collect_hashtags(title + "\n" + body);
  return XiaohongshuNote{std::string(source_url), std::move(title), std::move(body),
                         std::move(hashtags)};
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
  return detail::read_note_page(source_url, page, kFirstPrefix).note;
}

namespace detail {

PageReading read_note_page(std::string_view source_url, std::string_view page,
                           std::size_t first_prefix) {
  // Without the parser nothing of the page can be read: no title, no body.
  if (modest_calls() == nullptr) return {make_note(source_url, Metadata{}), 0};
  std::size_t parsed = 0;
  const Metadata found = read_metadata(thread_engines(), page, first_prefix, parsed);
  return {make_note(source_url, found), parsed};
}

Result<XiaohongshuNote> parse_whole_note_page(std::string_view source_url, std::string_view page) {
  if (modest_calls() == nullptr) return make_note(source_url, Metadata{});
  return make_note(source_url, read_whole_page(thread_engines(), page));
}

}  // namespace detail

}  // namespace lumenote::notes
