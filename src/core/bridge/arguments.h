// Strict reading of a call's named arguments, with the bridge's failure texts:
//   invalid args `{key}` for command `{command}`: {reason}
// Members are matched by exact name; values must have the exact JSON type asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/bridge/command_call.h"

namespace lumenote::bridge {

class ArgumentReader {
 public:
  explicit ArgumentReader(const CommandCall& call) : call_(call) {}

  // Required members: missing ones fail with the missing-key reason.
  [[nodiscard]] Result<std::string> string(std::string_view key) const;
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  [[nodiscard]] Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  // An unsigned integer that fits 32 bits (resource handles).
  [[nodiscard]] Result<std::uint32_t> unsigned32(std::string_view key) const;
  [[nodiscard]] Result<double> number(std::string_view key) const;
  [[nodiscard]] Result<nlohmann::json> value(std::string_view key) const;
  // A string of standard base64 with padding, decoded.
  [[nodiscard]] Result<std::vector<std::uint8_t>> base64_bytes(std::string_view key) const;

  // Optional members: missing or null gives nothing; a present value must have the type.
  [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const;
  [[nodiscard]] Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::uint64_t>> optional_unsigned(std::string_view key) const;
  [[nodiscard]] Result<std::optional<nlohmann::json>> optional_value(std::string_view key) const;

  [[nodiscard]] const CommandCall& call() const noexcept { return call_; }

  // The complete failure message for `key` with `reason`.
  [[nodiscard]] std::string failure(std::string_view key, std::string_view reason) const;

 private:
  // The member; nullptr when it is missing (or null, for optional members); or the failure.
  [[nodiscard]] Result<const nlohmann::json*> member(std::string_view key, bool required) const;
  template <class T>
  [[nodiscard]] Result<std::optional<T>> typed(std::string_view key, bool required,
                                               std::string_view expected,
                                               bool (*fits)(const nlohmann::json&)) const;
  [[nodiscard]] std::string type_mismatch(std::string_view key, const nlohmann::json& found,
                                          std::string_view expected) const;
  const CommandCall& call_;
};

// Whether a JSON value is a non-negative integer.
[[nodiscard]] bool is_unsigned(const nlohmann::json& value);

// Reads the member `key` of the call's JSON object as a string, unchanged.
[[nodiscard]] inline Result<std::string> read_string_argument(const CommandCall& call,
                                                              std::string_view key) {
  return ArgumentReader(call).string(key);
}

// How a JSON value is named in type-mismatch texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_json_value(const nlohmann::json& value);

}  // namespace lumenote::bridge
