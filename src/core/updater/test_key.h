// The tests' minisign key, whose secret half is published with the source: a client that
// trusts it installs updates signed by anyone. Only test builds may trust it; any other build
// that carries it (configured by mistake, or by hand past the build's own refusal) installs
// nothing.
#pragma once

#include <string_view>

#include "core/base/result.h"

namespace lumenote::updater {

inline constexpr std::string_view kTestKeyRefusal =
    "The update was not installed: this build trusts the published test key, with which anyone "
    "can sign an update";

// Whether the key of a public-key setting (base64 of the key file) is the test key: its key
// bytes or its key identifier are the test key's, whatever the file's comment line says.
[[nodiscard]] bool is_published_test_key(std::string_view public_key_base64);

// Fails with kTestKeyRefusal when the key is the test key and this is not a test build.
[[nodiscard]] Result<void> refuse_published_test_key(std::string_view public_key_base64, bool test_build);

}  // namespace lumenote::updater
