// libFuzzer target for filling in update endpoints. The input is five parts separated by NUL
// bytes: endpoint, current version, target, arch, bundle type (missing parts are empty).
// Laws:
//  - the encoded version holds only printable ASCII and no "+", and decoding the escapes it
//    wrote gives the version back (when the version holds no "%" of its own);
//  - an endpoint the URL parser refuses is refused, and one without braces comes back as its
//    own serialization (serializing is idempotent);
//  - with plain values (letters, digits, ".", "-", "_", and none of them a placeholder's own
//    name) no placeholder of either form is left in the address, and a version placed in the
//    query appears there encoded. This holds where the endpoint's braces all belong to
//    placeholders: braces of its own may join a value into placeholder text, which is
//    (rightly) never read again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/updater/endpoint.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace updater = lumenote::updater;
using lumenote::fuzz::check;

constexpr std::string_view kNames[] = {"current_version", "target", "arch", "bundle_type"};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether every brace of the serialized endpoint, in either form, belongs to a placeholder.
bool braces_only_in_placeholders(std::string_view serialized) {
  std::string text(serialized);
  for (const auto name : kNames) {
    for (const auto& form : {"{{" + std::string(name) + "}}", "%7B%7B" + std::string(name) + "%7D%7D"}) {
      for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at)) text.replace(at, form.size(), " ");
    }
  }
  return text.find_first_of("{}") == std::string::npos && text.find("%7B") == std::string::npos &&
         text.find("%7D") == std::string::npos;
}

bool is_plain(std::string_view value) {
  for (const char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  for (const auto name : kNames) {
    if (value == name) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumenote::fuzz::split(lumenote::fuzz::as_text(data, size), '\0', 5);
  const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
  const std::string_view endpoint = part(0);
  const std::string_view version = part(1);
  const updater::UpdaterPlatform platform{std::string(part(2)), std::string(part(3)), std::string(part(4))};

  const std::string encoded = updater::encode_version(version);
  for (const char c : encoded) {
    const auto b = static_cast<unsigned char>(c);
    check(b >= 0x20 && b < 0x7F && c != '+', "the encoded version is printable ASCII without '+'", encoded);
  }
  if (version.find('%') == std::string_view::npos) {
    check(percent_decoded(encoded) == version, "the version's escapes decode to the version", encoded);
  }

  const auto own = updater::parse_absolute_url(endpoint);
  const auto result = updater::substitute_endpoint(endpoint, version, part(2), platform);
  if (!own) {
    check(!result, "an endpoint the parser refuses is refused", endpoint);
    return 0;
  }
  if (!result) return 0;
  const std::string href(result->href());
  const bool has_braces = endpoint.find_first_of("{}") != std::string_view::npos ||
                          endpoint.find("%7B") != std::string_view::npos ||
                          endpoint.find("%7D") != std::string_view::npos;
  if (!has_braces) {
    check(href == own->href(), "an endpoint without placeholders is its own serialization",
          href + " | " + std::string(own->href()));
  }
  if (is_plain(version) && is_plain(part(2)) && is_plain(part(3)) && is_plain(part(4)) &&
      braces_only_in_placeholders(own->href())) {
    for (const auto name : kNames) {
      check(href.find("{{" + std::string(name) + "}}") == std::string::npos &&
                href.find("%7B%7B" + std::string(name) + "%7D%7D") == std::string::npos,
            "no placeholder is left where a value was given", href);
    }
    const auto query = own->href().find('?');
    const auto fragment = own->href().find('#');
    const auto in_query = own->href().find("{{current_version}}", query == std::string::npos ? std::string::npos : query);
    if (query != std::string::npos && in_query != std::string::npos && (fragment == std::string::npos || in_query < fragment)) {
      check(href.find(updater::encode_version(version)) != std::string::npos, "the version appears in the query",
            href);
    }
  }
  return 0;
}
