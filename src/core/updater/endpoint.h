// Update endpoint addresses: the configured text with its placeholders filled in for one check.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/updater/platform.h"
#include "core/url/url.h"

namespace lumenote::updater {

// `text` as an absolute URL, or the URL parser's reason.
[[nodiscard]] Result<url::Url> parse_absolute_url(std::string_view text);

// The version as it goes into an address: bytes 0x00-0x1F, 0x7F, "+" and every non-ASCII byte
// percent-encoded with upper-case digits, the rest as they are ("1.0.0+b1" -> "1.0.0%2Bb1").
[[nodiscard]] std::string encode_version(std::string_view version);

// The endpoint for one check. The endpoint is serialized by our parser first, which writes the
// braces of placeholders in the path as %7B/%7D and leaves those of the query alone, so both
// forms of "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" are replaced
// in one pass: what a value inserts is never read for placeholders. Only the version is
// encoded. Fails with the parser's reason.
[[nodiscard]] Result<url::Url> substitute_endpoint(std::string_view endpoint,
                                                   std::string_view current_version,
                                                   std::string_view target,
                                                   const UpdaterPlatform& platform);

}  // namespace lumenote::updater
