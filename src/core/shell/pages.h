// Pages the shell shows itself (the embedded page set served under its own scheme, and the
// short page shown in place of a start address that could not be loaded), and what it does with
// what a page cannot open in the window: new windows, mail addresses and downloads.
#pragma once

#include <cstdint>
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

// Why the window shows its failure page instead of the service's.
enum class FailureKind : std::uint8_t {
  unreachable,  // the address could not be loaded; the window tries again by itself too
  stopped,      // the page kept stopping unexpectedly; only the user's retry loads it again
};

// The page shown when `failed_address` could not be loaded or kept stopping: what happened, in
// the product's language, with a button that tries the address again.
[[nodiscard]] std::string load_failed_page(std::string_view product_name,
                                           std::string_view failed_address,
                                           std::string_view reason,
                                           FailureKind kind = FailureKind::unreachable);

// What to hand to the system for an address a page asked to open outside the window: http and
// https addresses unchanged (the browser); a mailto: address reduced to its recipients, subject
// and body, every other header (attachments, copies, anything a mail client might act on)
// dropped and the three written out again fully percent-encoded; nothing for any other scheme.
[[nodiscard]] std::optional<std::string> external_address(std::string_view address);

// The name a save dialog proposes for a download the server suggested `suggested` for: its last
// path part without control characters, or "download" when nothing usable is left.
[[nodiscard]] std::string download_file_name(std::string_view suggested);

}  // namespace lumenote::shell
