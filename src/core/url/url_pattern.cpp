#include "core/url/url_pattern.h"

namespace lumenote::url {

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  // Greedy matching with one backtrack point: linear for patterns with '*' only.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// Characters with a meaning in URL pattern syntax that grants do not use. The check runs on
// the pattern as written, since parsing would percent-encode some of them.
constexpr std::string_view kUnsupportedSyntax = ":()[]{}+\\";

bool has_unsupported_syntax(std::string_view pattern) {
  const auto authority = pattern.find("://");
  const auto rest_start = authority == std::string_view::npos
                              ? std::string_view::npos
                              : pattern.find_first_of("/?#", authority + 3);
  if (rest_start == std::string_view::npos) return false;
  const auto rest = pattern.substr(rest_start);
  if (rest.find_first_of(kUnsupportedSyntax) != std::string_view::npos) return true;
  // A second '?' would be an optional modifier, not part of the query.
  const auto query = rest.find('?');
  return query != std::string_view::npos && rest.find('?', query + 1) != std::string_view::npos;
}

std::optional<std::string> widened(std::string_view component, std::string_view match_all_form) {
  if (component.empty() || component == match_all_form) return std::nullopt;
  return std::string(component);
}

}  // namespace

Result<UrlPattern> UrlPattern::build(std::string_view pattern) {
  const auto parsed = parse(pattern);
  if (!parsed) return fail("URL pattern \"" + std::string(pattern) + "\" is not a valid URL");
  if (!parsed->is_special() || parsed->host_kind() == HostKind::empty) {
    return fail("URL pattern \"" + std::string(pattern) + "\" must name a host of an http(s) scheme");
  }
  if (!parsed->username().empty() || !parsed->password().empty()) {
    return fail("URL pattern \"" + std::string(pattern) + "\" must not carry credentials");
  }
  // Parsing keeps '*' as is in the path, query and fragment; everything else that pattern syntax
  // would read specially is refused.
  const auto search = parsed->search().empty() ? std::string_view{} : parsed->search().substr(1);
  const auto hash = parsed->hash().empty() ? std::string_view{} : parsed->hash().substr(1);
  if (parsed->hostname().find('*') != std::string_view::npos || has_unsupported_syntax(pattern)) {
    return fail("URL pattern \"" + std::string(pattern) + "\" uses syntax other than '*'");
  }

  UrlPattern result;
  result.text_ = std::string(pattern);
  result.scheme_ = std::string(parsed->scheme());
  result.hostname_ = std::string(parsed->hostname());
  result.port_ = parsed->port_number();
  const auto path = parsed->pathname();
  result.pathname_ = (path.empty() || path == "/" || path == "/*") ? std::nullopt
                                                                   : std::optional(std::string(path));
  result.search_ = widened(search, "*");
  result.hash_ = widened(hash, "*");
  return result;
}

bool UrlPattern::matches(const Url& address) const {
  // Addresses with credentials never match: a grant names a site, not a login to it.
  return address.scheme() == scheme_ && address.hostname() == hostname_ &&
         address.port_number() == port_ && address.username().empty() &&
         address.password().empty() &&
         (!pathname_ || glob_match(*pathname_, address.pathname())) &&
         (!search_ || glob_match(*search_, address.search().empty() ? "" : address.search().substr(1))) &&
         (!hash_ || glob_match(*hash_, address.hash().empty() ? "" : address.hash().substr(1)));
}

bool UrlPattern::matches(std::string_view address) const {
  const auto parsed = parse(address);
  return parsed && matches(*parsed);
}

}  // namespace lumenote::url
