// Pages the shell shows itself: the embedded page set served under its own scheme, and the
// short page shown in place of a start address that could not be loaded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/shell_config.h"

namespace lumenote::shell {

// The embedded page for an address at the shell's own origin (scheme and host): every path
// yields "/index.html". Addresses elsewhere yield nothing.
[[nodiscard]] const config::EmbeddedPage* own_scheme_page(const config::ShellConfig& config,
                                                          std::string_view address);

// Whether a request's Origin header names the shell's own origin.
[[nodiscard]] bool is_own_origin(const config::ShellConfig& config, std::string_view origin);

// The page shown when `failed_address` could not be loaded: what happened, in the product's
// language, with a button that tries the address again.
[[nodiscard]] std::string load_failed_page(std::string_view product_name,
                                           std::string_view failed_address,
                                           std::string_view reason);

// Whether a request to open a new window may go to the system's browser.
[[nodiscard]] bool opens_in_external_browser(std::string_view address);

}  // namespace lumenote::shell
