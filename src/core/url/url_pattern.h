// The subset of URL patterns that page grants use: a fixed scheme, host and port, and glob
// paths ("*" matches any run of characters). Missing or empty query and fragment parts, and a
// missing, empty or "/" path, match anything. Pattern syntax beyond "*" (named groups, regular
// expressions, optional parts) is refused when the pattern is built, so a grant never means
// more than it says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/url/url.h"

namespace lumenote::url {

class UrlPattern {
 public:
  // Builds a pattern such as "https://app.example.com/*". Errors are English diagnostics.
  [[nodiscard]] static Result<UrlPattern> build(std::string_view pattern);

  [[nodiscard]] bool matches(const Url& address) const;
  [[nodiscard]] bool matches(std::string_view address) const;

  [[nodiscard]] const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string hostname_;
  std::optional<std::uint16_t> port_;
  // Globs; an empty optional matches anything.
  std::optional<std::string> pathname_;
  std::optional<std::string> search_;
  std::optional<std::string> hash_;
};

// Glob match where '*' stands for any run of characters (also empty) and nothing else is special.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace lumenote::url
