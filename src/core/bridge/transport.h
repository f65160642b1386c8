// The wire format between the page-side bridge script and the shell, and the per-run
// invocation key. Kept in core so every transport (GTK today) reads requests the same way.
//
// The relay posts one text per call, four parts separated by line feeds:
//   <invocation key> LF <the document's random name> LF <the document's address, read by the
//   relay> LF <the page's request text>
// (the key and the name are hexadecimal, and a serialized address never holds a line feed), and
// the page's request text is
//   {"cmd": "<name>", "args": <any JSON>}
//   {"cmd": "<name>", "bytes": "<base64>"}   (raw byte payload)
// A reply is a script value: a value's JSON text as a string, or an error's JSON text as the
// one element of an array. The relay hands either back to the page on the call's own request
// event, made again a "lumenote:value" or "lumenote:error" event whose detail is that JSON
// text, untouched.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/bridge/command_call.h"

namespace lumenote::bridge {

// 32 random bytes from the system, as 64 hexadecimal digits. Generated once per run.
[[nodiscard]] std::string generate_invocation_key();

// Compares in time independent of where the texts differ.
[[nodiscard]] bool keys_equal(std::string_view a, std::string_view b) noexcept;

struct RelayMessage {
  std::string_view key;
  std::string_view document;
  std::string_view address;
  std::string_view request;
};

// Splits the relay's text into its parts; nullopt when it has fewer than four.
[[nodiscard]] std::optional<RelayMessage> split_relay_message(std::string_view text) noexcept;

struct BridgeRequest {
  std::string command;
  Arguments arguments;
};

// Reads the page's request text of a call that carried the right key. Whatever cannot be read
// fails with a message for the page, so the call still settles; a string holding a lone
// surrogate (half of a UTF-16 pair, which UTF-8 cannot carry) fails with
// kLoneSurrogateMessage, and a text nesting arrays and objects deeper than kMaxRequestDepth
// (the request's own object is the first level) fails with kTooDeepMessage before any of it
// is parsed.
[[nodiscard]] Result<BridgeRequest> read_bridge_request(std::string_view request_json);

// Every JSON value the page sends arrives through read_bridge_request, so this bounds the
// recursion of everything that later copies, compares or prints a page's value (nlohmann does
// all three recursively); the page-side bridge never needs more than a few levels.
inline constexpr std::size_t kMaxRequestDepth = 64;

inline constexpr std::string_view kLoneSurrogateMessage =
    "invalid request: a string holds a lone surrogate (half of a UTF-16 pair), which cannot be "
    "sent; send well-formed text";

inline constexpr std::string_view kTooDeepMessage =
    "invalid request: the request is nested deeper than 64 levels";

}  // namespace lumenote::bridge
