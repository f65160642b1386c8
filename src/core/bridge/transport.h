// The wire format between the page-side bridge script and the shell, and the per-run
// invocation key. Kept in core so every transport (GTK today) reads requests the same way.
//
// A request is one JSON text:
//   {"key": "<invocation key>", "cmd": "<name>", "args": <any JSON>}
//   {"key": "<invocation key>", "cmd": "<name>", "bytes": "<base64>"}   (raw byte payload)
// A reply is a script value: a value's JSON text as a string, or an error's JSON text as the
// one element of an array. The relay turns either into "<id>:v<json>" or "<id>:e<json>" for
// the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bridge/command_call.h"

namespace lumenote::bridge {

// 32 random bytes from the system, as 64 hexadecimal digits. Generated once per run.
[[nodiscard]] std::string generate_invocation_key();

// Compares in time independent of where the texts differ.
[[nodiscard]] bool keys_equal(std::string_view a, std::string_view b) noexcept;

struct BridgeRequest {
  std::string command;
  Arguments arguments;
};

// Reads one request. Anything malformed, and any request without the right key, yields
// nullopt: such messages are dropped and never answered.
[[nodiscard]] std::optional<BridgeRequest> read_bridge_request(std::string_view message,
                                                               std::string_view expected_key);

}  // namespace lumenote::bridge
