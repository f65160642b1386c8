// Strict reading of a call's named arguments, with the bridge's failure texts:
//   invalid args `{key}` for command `{command}`: {reason}
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/bridge/command_call.h"

namespace lumenote::bridge {

// Reads the member `key` of the call's JSON object as a string, unchanged. The error is the
// complete message the call fails with.
[[nodiscard]] Result<std::string> read_string_argument(const CommandCall& call, std::string_view key);

// How a JSON value is named in type-mismatch texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_json_value(const nlohmann::json& value);

}  // namespace lumenote::bridge
