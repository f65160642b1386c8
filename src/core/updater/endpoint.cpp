#include "core/updater/endpoint.h"

namespace lumenote::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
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
  std::string text = parsed->href();
  const std::string version = encode_version(current_version);
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version},
      {"target", target},
      {"arch", platform.arch},
      {"bundle_type", platform.bundle_type},
  };
  for (const auto& [name, value] : values) {
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : values) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
  }
  return parse_absolute_url(text);
}

}  // namespace lumenote::updater
