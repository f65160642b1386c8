// libFuzzer target for the URL parser. The data is "input" or "input<TAB>base". Beyond not
// crashing, every parsed URL must serialize to an href that parses back to the same URL and
// whose getters add up to that href, and parse()'s one-pass shortcut for common URLs must agree
// with the state machine alone, byte for byte, on the input and on the input put where the
// shortcut works hardest: as an http(s) address, its host, its path, query and fragment.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/url/host.h"
#include "core/url/url.h"
#include "core/url/url_internal.h"

namespace {

namespace url = lumenote::url;

[[noreturn]] void fail(const char* what, const url::Url& parsed) {
  std::fprintf(stderr, "invariant broken: %s\nhref: %s\n", what, std::string(parsed.href()).c_str());
  std::abort();
}

void check(bool condition, const char* what, const url::Url& parsed) {
  if (!condition) fail(what, parsed);
}

// Compares the getters as well as the href, so two URLs that share one text but divide it
// differently still count as different.
bool same_components(const url::Url& a, const url::Url& b) {
  return a.href() == b.href() && a.protocol() == b.protocol() && a.username() == b.username() &&
         a.password() == b.password() && a.host() == b.host() && a.hostname() == b.hostname() &&
         a.port() == b.port() && a.port_number() == b.port_number() &&
         a.pathname() == b.pathname() && a.search() == b.search() && a.hash() == b.hash() &&
         a.host_kind() == b.host_kind() && a.is_special() == b.is_special() &&
         a.has_opaque_path() == b.has_opaque_path();
}

// Rebuilds the href from the getters. "?" and "#" may stand alone in the href (empty query or
// fragment) while search() and hash() are then "".
void check_components_add_up(const url::Url& parsed) {
  const std::string_view href = parsed.href();
  std::string prefix(parsed.protocol());
  if (parsed.host_kind() != url::HostKind::none) {
    prefix += "//";
    if (!parsed.username().empty() || !parsed.password().empty()) {
      prefix += parsed.username();
      if (!parsed.password().empty()) {
        prefix += ':';
        prefix += parsed.password();
      }
      prefix += '@';
    }
    prefix += parsed.host();
  } else if (!parsed.has_opaque_path() && parsed.pathname().substr(0, 2) == "//") {
    prefix += "/.";
  }
  prefix += parsed.pathname();
  check(href.compare(0, prefix.size(), prefix) == 0, "href does not start with its parts", parsed);
  std::string_view rest = std::string_view(href).substr(prefix.size());
  if (!parsed.search().empty()) {
    check(rest.substr(0, parsed.search().size()) == parsed.search(), "search misplaced", parsed);
    rest.remove_prefix(parsed.search().size());
  } else if (!rest.empty() && rest.front() == '?') {
    rest.remove_prefix(1);
  }
  if (parsed.hash().empty()) {
    check(rest.empty() || rest == "#", "text after the path", parsed);
  } else {
    check(rest == parsed.hash(), "hash misplaced", parsed);
  }

  std::string host(parsed.hostname());
  if (!parsed.port().empty()) {
    host += ':';
    host += parsed.port();
  }
  check(parsed.host() == host, "host is not hostname:port", parsed);
  check(parsed.port().empty() == !parsed.port_number().has_value(), "port number", parsed);
  if (parsed.port_number()) {
    check(std::to_string(*parsed.port_number()) == parsed.port(), "port text", parsed);
  }
  check(!parsed.protocol().empty() && parsed.protocol().back() == ':', "protocol", parsed);
  check(parsed.scheme().size() + 1 == parsed.protocol().size(), "scheme", parsed);
  if (parsed.is_special() && parsed.scheme() != "file") {
    check(!parsed.hostname().empty(), "special URL without host", parsed);
  }
  for (const char c : href) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte < 0x7F, "unescaped control or non-ASCII byte", parsed);
  }
}

void check_url(const url::Url& parsed, const url::Url* base) {
  check_components_add_up(parsed);
  (void)parsed.origin();
  const std::optional<url::Url> again = url::parse(parsed.href());
  check(again.has_value(), "href does not parse", parsed);
  check(same_components(parsed, *again), "href parses to a different URL", parsed);
  if (base != nullptr) {
    // An href is absolute, so resolving it against the base must change nothing.
    const std::optional<url::Url> against_base = url::parse(parsed.href(), base);
    check(against_base && same_components(parsed, *against_base), "href depends on base", parsed);
  }
}

[[noreturn]] void disagree(const char* what, std::string_view text,
                           const std::optional<url::Url>& shortcut,
                           const std::optional<url::Url>& state_machine) {
  std::fprintf(stderr, "%s\ninput: %.*s\nshortcut: %s\nstate machine: %s\n", what,
               static_cast<int>(text.size()), text.data(),
               shortcut ? std::string(shortcut->href()).c_str() : "fails",
               state_machine ? std::string(state_machine->href()).c_str() : "fails");
  std::abort();
}

// The shortcut alone, where it accepts, and parse() as a whole give what the state machine does.
void check_shortcut(std::string_view text, const url::Url* base) {
  const std::optional<url::Url> full = url::detail::parse_without_fast_path(text, base);
  const std::optional<url::Url> parsed = url::parse(text, base);
  if (parsed.has_value() != full.has_value() || (parsed && !same_components(*parsed, *full))) {
    disagree("parse() differs from the state machine", text, parsed, full);
  }
  const std::optional<url::Url> shortcut = url::detail::parse_fast_path_only(text);
  if (!shortcut) return;
  // The shortcut takes absolute addresses only: the base does not matter to them.
  const std::optional<url::Url> alone =
      base == nullptr ? full : url::detail::parse_without_fast_path(text, nullptr);
  if (!alone || !same_components(*shortcut, *alone)) {
    disagree("the shortcut differs from the state machine", text, shortcut, alone);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t tab = text.find('\t');
  const std::string_view input = text.substr(0, tab);

  std::optional<url::Url> base;
  if (tab != std::string_view::npos) {
    base = url::parse(text.substr(tab + 1));
    if (base) check_url(*base, nullptr);
  }
  const url::Url* base_ptr = base ? &*base : nullptr;
  const std::optional<url::Url> parsed = url::parse(input, base_ptr);
  const std::optional<url::Url> slow = url::detail::parse_without_fast_path(input, base_ptr);
  if (parsed.has_value() != slow.has_value()) {
    std::fprintf(stderr, "shortcut %s, state machine %s\n",
                 parsed ? std::string(parsed->href()).c_str() : "fails",
                 slow ? std::string(slow->href()).c_str() : "fails");
    std::abort();
  }
  if (parsed) {
    check(same_components(*parsed, *slow), "shortcut differs from the state machine", *parsed);
    check_url(*parsed, base_ptr);
  }
  check_shortcut(input, base_ptr);
  for (const auto& [before, after] :
       {std::pair<std::string_view, std::string_view>{"https://", ""},
        {"https://", "/p?q#f"},
        {"http://h.example/", ""},
        {"https://h.example:8080/a/b/", "?q"},
        {"https://h.example/?", ""},
        {"https://h.example/p#", ""},
        {"https://user:pw@", ".example/"}}) {
    std::string variant(before);
    variant += input;
    variant += after;
    check_shortcut(variant, nullptr);
  }
  // Domains of common scripts skip ICU; they must still come out as ICU has them.
  const std::optional<std::string> ascii = url::domain_to_ascii(input);
  std::optional<std::string> by_icu = url::uts46_to_ascii(input, false);
  if (by_icu && !url::domain_to_ascii(*by_icu)) by_icu.reset();
  bool has_non_ascii = false;
  for (const char c : input) has_non_ascii = has_non_ascii || static_cast<unsigned char>(c) >= 0x80;
  if (has_non_ascii && ascii != by_icu) {
    std::fprintf(stderr, "domain to ASCII %s, ICU %s\n", ascii ? ascii->c_str() : "fails",
                 by_icu ? by_icu->c_str() : "fails");
    std::abort();
  }
  return 0;
}
