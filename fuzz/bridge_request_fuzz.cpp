// libFuzzer target for the bridge's readers of page input: the relay's four-part text, the
// page's request text and the named-argument reader. The input is the relay's text (key,
// document, address and request, one a line); its request part is read as a request.
// Laws: no exception leaves a reader (one that did would end the client); a request is either
// read or refused with a message starting "invalid request: "; a read request nests at most
// kMaxRequestDepth levels and one refused as nested deeper does nest deeper; a read request
// keeps the command's name; every argument read either gives a value of the asked type equal
// to the member or fails with "invalid args `<key>` for command `<command>`: ".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/bridge/arguments.h"
#include "core/bridge/transport.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace bridge = lumenote::bridge;
using lumenote::fuzz::check;

// How deeply a parsed value nests arrays and objects (an empty array is 1). The inputs are
// small, so the recursion is too.
std::size_t depth_of(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

template <class T>
void check_argument(const bridge::ArgumentReader& reader, std::string_view key, const lumenote::Result<T>& read) {
  if (read) return;
  const std::string prefix =
      "invalid args `" + std::string(key) + "` for command `" + reader.call().name + "`: ";
  check(read.error().starts_with(prefix), "an argument failure names its key and command", read.error());
}

void read_arguments(const bridge::BridgeRequest& request) {
  bridge::CommandCall call{request.command, request.arguments, {}, {}};
  const bridge::ArgumentReader reader(call);
  // The members the input holds, and a few it may not.
  std::vector<std::string> keys = {"path", "id", "rid", "options", ""};
  if (const auto* json = std::get_if<nlohmann::json>(&request.arguments); json != nullptr && json->is_object()) {
    for (const auto& [key, value] : json->items()) {
      keys.push_back(key);
      if (keys.size() > 16) break;
    }
  }
  volatile std::size_t sink = 0;
  for (const auto& key : keys) {
    const auto text = reader.string(key);
    check_argument(reader, key, text);
    if (text) {
      const auto& json = std::get<nlohmann::json>(request.arguments);
      check(json.at(key) == *text, "a string argument is the member unchanged", key);
      sink = sink + lumenote::fuzz::touch(*text);
    }
    check_argument(reader, key, reader.boolean(key));
    const auto whole = reader.unsigned_integer(key);
    check_argument(reader, key, whole);
    const auto small = reader.unsigned32(key);
    check_argument(reader, key, small);
    if (small) check(whole && *whole == *small, "a u32 argument is the u64 one", key);
    check_argument(reader, key, reader.number(key));
    check_argument(reader, key, reader.value(key));
    check_argument(reader, key, reader.base64_bytes(key));
    check_argument(reader, key, reader.optional_string(key));
    check_argument(reader, key, reader.optional_boolean(key));
    check_argument(reader, key, reader.optional_unsigned(key));
    const auto optional = reader.optional_value(key);
    check_argument(reader, key, optional);
    if (const auto* json = std::get_if<nlohmann::json>(&request.arguments); json != nullptr && json->is_object()) {
      sink = sink + lumenote::fuzz::touch(bridge::describe_json_value(*json));
    }
  }
  call.responder = {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = lumenote::fuzz::as_text(data, size);
  try {
    std::string_view request_text = input;
    if (const auto relay = bridge::split_relay_message(input)) {
      const std::string joined = std::string(relay->key) + "\n" + std::string(relay->document) + "\n" +
                                 std::string(relay->address) + "\n" + std::string(relay->request);
      check(joined == input, "the relay's parts join back to its text", input);
      request_text = relay->request;
    }
    const auto request = bridge::read_bridge_request(request_text);
    if (!request) {
      check(request.error().starts_with("invalid request: "), "a refused request says \"invalid request: \"",
            request.error());
      if (request.error() == bridge::kTooDeepMessage) {
        const auto parsed = nlohmann::json::parse(request_text, nullptr, false);
        check(parsed.is_discarded() || depth_of(parsed) > bridge::kMaxRequestDepth,
              "a request refused as too deep nests deeper than the limit", request_text);
      }
      return 0;
    }
    const auto parsed = nlohmann::json::parse(request_text);
    check(depth_of(parsed) <= bridge::kMaxRequestDepth, "a read request nests at most the limit", request_text);
    check(parsed.at("cmd") == request->command, "a read request keeps its command's name", request->command);
    read_arguments(*request);
  } catch (const std::exception& error) {
    lumenote::fuzz::law_broken("no exception leaves the bridge's readers", error.what());
  }
  return 0;
}
