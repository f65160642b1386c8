// url-parse: parses one URL per stdin line ("input" or "input<TAB>base") and prints one JSON
// object per line with the same fields as JavaScript's URL, or {"input":...,"failure":true}.
// For debugging the parser, building fuzz corpora and feeding the benchmarks.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/url/url.h"

namespace {

using nlohmann::ordered_json;
namespace url = lumenote::url;

ordered_json describe(std::string_view input, std::optional<std::string_view> base_text) {
  ordered_json result;
  result["input"] = std::string(input);
  if (base_text) result["base"] = std::string(*base_text);

  std::optional<url::Url> base;
  if (base_text) {
    base = url::parse(*base_text);
    if (!base) {
      result["failure"] = true;
      return result;
    }
  }
  const std::optional<url::Url> parsed = url::parse(input, base ? &*base : nullptr);
  if (!parsed) {
    result["failure"] = true;
    return result;
  }
  result["href"] = parsed->href();
  result["origin"] = parsed->origin();
  result["protocol"] = std::string(parsed->protocol());
  result["username"] = std::string(parsed->username());
  result["password"] = std::string(parsed->password());
  result["host"] = std::string(parsed->host());
  result["hostname"] = std::string(parsed->hostname());
  result["port"] = std::string(parsed->port());
  result["pathname"] = std::string(parsed->pathname());
  result["search"] = std::string(parsed->search());
  result["hash"] = std::string(parsed->hash());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::cerr << "usage: " << argv[0] << " < lines\n"
              << "Each line is an input URL, optionally followed by a tab and a base URL.\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view text(line);
    const std::size_t tab = text.find('\t');
    const std::optional<std::string_view> base =
        tab == std::string_view::npos ? std::nullopt : std::optional(text.substr(tab + 1));
    const std::string_view input = tab == std::string_view::npos ? text : text.substr(0, tab);
    // Parsed output may hold ill-formed UTF-8 copied from the input: print U+FFFD instead of
    // throwing.
    std::cout << describe(input, base).dump(-1, ' ', false, ordered_json::error_handler_t::replace)
              << '\n';
  }
  return 0;
}
