#include "core/bridge/arguments.h"

#include <charconv>
#include <cmath>

namespace lumenote::bridge {
namespace {

// Shortest round-trip form of a double, always with a fraction or an exponent: 1.0, 1.5,
// 1e21, 1.5e-7.
std::string format_float(double value) {
  if (!std::isfinite(value)) return value > 0 ? "inf" : (value < 0 ? "-inf" : "NaN");
  char buffer[32];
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

Result<std::string> read_string_argument(const CommandCall& call, std::string_view key) {
  if (std::holds_alternative<BytesPayload>(call.arguments)) {
    return fail(invalid_args(key, call.name,
                             "command " + call.name + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload"));
  }
  const auto& arguments = std::get<nlohmann::json>(call.arguments);
  const auto missing = [&] {
    return invalid_args(key, call.name,
                        "command " + call.name + " missing required key " + std::string(key));
  };
  if (!arguments.is_object()) return fail(missing());
  const auto member = arguments.find(key);
  if (member == arguments.end()) return fail(missing());
  if (!member->is_string()) {
    return fail(invalid_args(key, call.name,
                             "invalid type: " + describe_json_value(*member) + ", expected a string"));
  }
  return member->get<std::string>();
}

}  // namespace lumenote::bridge
