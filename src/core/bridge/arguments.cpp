/*
 * Reads named arguments out of a page call and turns each problem into a failure text instead of
 * an exception. The typed readers go through typed(), which gets the member from member(), checks
 * its JSON type and only then converts it. The required and optional readers differ in the flag
 * they pass down, which decides how a missing or null member is treated. The reader holds a
 * reference to the call, so the call must outlive it.
 */
#include "core/bridge/arguments.h"

#include <limits>

#include <charconv>
#include <cmath>

#include "core/base/base64.h"

namespace lumenote::bridge {
namespace {

// Shortest round-trip form of a double, always with a fraction or an exponent: 1.0, 1.5,
// 1e21, 1.5e-7.
std::string format_float(double value) {
  // NaN fails both comparisons and so falls through to the last text.
  if (!std::isfinite(value)) return value > 0 ? "inf" : (value < 0 ? "-inf" : "NaN");
  char buffer[32];
  // The error code is not looked at because the shortest form of a double needs at most 24
  // characters, as in "-2.2250738585072014e-308", which fits the buffer.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string text(buffer, end);
  const auto e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // to_chars writes "1e+21" and "1.5e-07"; drop the '+' and leading exponent zeros.
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  // The minimum keeps at least one digit. For "07" the first non-zero digit is at 1, so "7"
  // remains and 1.5e-07 becomes "1.5e-7"; an exponent of zeros alone would keep its last "0".
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + 'e' + (negative ? "-" : "") + exponent;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return message;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Type::string:
      // Dumping adds the quotes and escapes. The replace handler matters because the default one
      // throws on invalid UTF-8, and this text is built while reporting another failure.
      return "string " + nlohmann::json(value).dump(-1, ' ', false,
                                                    nlohmann::json::error_handler_t::replace);
    case Type::array:
    case Type::binary:
      return "sequence";
    case Type::object:
      return "map";
  }
  return "null";
}

std::string ArgumentReader::failure(std::string_view key, std::string_view reason) const {
  return invalid_args(key, call_.name, reason);
}

// For the number 5 where text was wanted, the reason reads "invalid type: integer `5`, expected a
// string".
std::string ArgumentReader::type_mismatch(std::string_view key, const nlohmann::json& found,
                                          std::string_view expected) const {
  return failure(key, "invalid type: " + describe_json_value(found) + ", expected " +
                          std::string(expected));
}

Result<const nlohmann::json*> ArgumentReader::member(std::string_view key, bool required) const {
  // A byte payload has no named members, so even an optional read fails here rather than giving
  // nothing.
  if (std::holds_alternative<BytesPayload>(call_.arguments)) {
    return fail(failure(key, "command " + call_.name + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload"));
  }
  const auto& arguments = std::get<nlohmann::json>(call_.arguments);
  const nlohmann::json* found = nullptr;
  // JSON that is not an object, such as an array, is treated as an object without the member: a
  // required read fails and an optional one gives nothing.
  if (arguments.is_object()) {
    const auto entry = arguments.find(key);
    if (entry != arguments.end()) found = &*entry;
  }
  if (found == nullptr && required) {
    return fail(failure(key, "command " + call_.name + " missing required key " + std::string(key)));
  }
  // Only optional members treat null as missing. A required null is returned as found, so typed()
  // reports a type mismatch instead of a missing key.
  if (found != nullptr && found->is_null() && !required) found = nullptr;
  return found;
}

Result<nlohmann::json> ArgumentReader::value(std::string_view key) const {
  auto found = member(key, true);
  if (!found) return fail(found.error());
  // The first dereference opens the result, the second the pointer, which is not null for a
  // required member. A JSON null is accepted as a value here.
  return **found;
}

Result<std::vector<std::uint8_t>> ArgumentReader::base64_bytes(std::string_view key) const {
  auto text = string(key);
  if (!text) return fail(text.error());
  auto bytes = base64::decode(*text);
  if (!bytes) return fail(failure(key, "the data is not standard base64 with padding"));
  return std::move(bytes).value();
}

Result<std::optional<nlohmann::json>> ArgumentReader::optional_value(std::string_view key) const {
  auto found = member(key, false);
  if (!found) return fail(found.error());
  // Must come before the dereference below, since a missing or null member arrives as a null
  // pointer inside a successful result.
  if (*found == nullptr) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(**found);
}

// Parsed JSON text stores 5 as unsigned; values built in code may hold it signed.
bool is_unsigned(const nlohmann::json& value) {
  // The sign test rejects -1, and a float such as 5.0 is rejected even though its value is whole.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

template <class T>
Result<std::optional<T>> ArgumentReader::typed(std::string_view key, bool required,
                                               std::string_view expected,
                                               bool (*fits)(const nlohmann::json&)) const {
  auto found = member(key, required);
  if (!found) return fail(found.error());
  if (*found == nullptr) return std::optional<T>();
  // The check has to precede get(), which would otherwise convert between number types without
  // complaint, turning 1.5 into 1 for an unsigned read.
  if (!fits(**found)) return fail(type_mismatch(key, **found, expected));
  return std::optional<T>((*found)->template get<T>());
}

namespace {

bool is_string(const nlohmann::json& v) { return v.is_string(); }
bool is_boolean(const nlohmann::json& v) { return v.is_boolean(); }
// Integers pass as well, so a member holding 5 can be read as the double 5.0.
bool is_number(const nlohmann::json& v) { return v.is_number(); }

// A required member is present once `typed` succeeded.
template <class T>
Result<T> required(Result<std::optional<T>> read) {
  if (!read) return fail(read.error());
  // Valid only for reads made with `required` set; an optional read may succeed with an empty
  // optional, which must not be dereferenced.
  return std::move(**read);
}

}  // namespace

Result<std::string> ArgumentReader::string(std::string_view key) const {
  return required(typed<std::string>(key, true, "a string", is_string));
}
Result<bool> ArgumentReader::boolean(std::string_view key) const {
  return required(typed<bool>(key, true, "a boolean", is_boolean));
}
Result<std::uint64_t> ArgumentReader::unsigned_integer(std::string_view key) const {
  return required(typed<std::uint64_t>(key, true, "u64", is_unsigned));
}
Result<double> ArgumentReader::number(std::string_view key) const {
  return required(typed<double>(key, true, "f64", is_number));
}
Result<std::optional<std::string>> ArgumentReader::optional_string(std::string_view key) const {
  return typed<std::string>(key, false, "a string", is_string);
}
Result<std::optional<bool>> ArgumentReader::optional_boolean(std::string_view key) const {
  return typed<bool>(key, false, "a boolean", is_boolean);
}
Result<std::optional<std::uint64_t>> ArgumentReader::optional_unsigned(std::string_view key) const {
  return typed<std::uint64_t>(key, false, "u64", is_unsigned);
}

Result<std::uint32_t> ArgumentReader::unsigned32(std::string_view key) const {
  auto value = unsigned_integer(key);
  if (!value) return fail(value.error());
  // Checked before the cast, which would wrap: 4294967295 passes, while 4294967296 would become 0.
  if (*value > std::numeric_limits<std::uint32_t>::max()) {
    return fail(failure(key, "invalid value: integer `" + std::to_string(*value) + "`, expected u32"));
  }
  return static_cast<std::uint32_t>(*value);
}

}  // namespace lumenote::bridge
