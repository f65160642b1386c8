#include "core/updater/endpoint.h"

#include <algorithm>
#include <vector>

namespace lumenote::updater {
namespace {

struct Placeholder {
  std::string text;  // "{{name}}" or "%7B%7Bname%7D%7D"
  std::string_view value;
};

// One pass from left to right: each placeholder of the endpoint is replaced once, and what a
// value inserts (or completes by joining its neighbours) is never read again, so the result does
// not depend on the order of the names or on what the values hold.
std::string substituted(std::string_view text, const std::vector<Placeholder>& placeholders) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto rest = text.substr(at);
    const auto found = std::find_if(placeholders.begin(), placeholders.end(),
                                    [&](const Placeholder& p) { return rest.starts_with(p.text); });
    if (found == placeholders.end()) {
      out += text[at++];
    } else {
      out += found->value;
      at += found->text.size();
    }
  }
  return out;
}

}  // namespace

Result<url::Url> parse_absolute_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return fail(url::failure_reason(text));
  return std::move(*parsed);
}

std::string encode_version(std::string_view version) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(version.size());
  for (const char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x1F || byte >= 0x7F || c == '+') {
      out += '%';
      out += kHex[byte >> 4U];
      out += kHex[byte & 0xFU];
    } else {
      out += c;
    }
  }
  return out;
}

Result<url::Url> substitute_endpoint(std::string_view endpoint, std::string_view current_version,
                                     std::string_view target, const UpdaterPlatform& platform) {
  auto parsed = parse_absolute_url(endpoint);
  if (!parsed) return fail(std::move(parsed).error());
  const std::string version = encode_version(current_version);
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version},
      {"target", target},
      {"arch", platform.arch},
      {"bundle_type", platform.bundle_type},
  };
  std::vector<Placeholder> placeholders;
  for (const auto& [name, value] : values) {
    placeholders.push_back({"%7B%7B" + std::string(name) + "%7D%7D", value});
    placeholders.push_back({"{{" + std::string(name) + "}}", value});
  }
  const std::string text = substituted(parsed->href(), placeholders);
  return parse_absolute_url(text);
}

}  // namespace lumenote::updater
