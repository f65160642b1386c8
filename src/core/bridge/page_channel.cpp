/*
 * Wraps a page-bound message with its channel id for the pusher, and reads such an id back out of
 * a call's arguments.
 */
#include "core/bridge/page_channel.h"

namespace lumenote::bridge {

void PageChannel::send(std::string_view message_json) const {
  // The message goes in as text, unparsed: id 7 and message [1] give {"channel":7,"message":[1]}.
  std::string push = "{\"channel\":" + std::to_string(id_) + ",\"message\":";
  push.append(message_json);
  push += '}';
  pusher_->push(document_, std::move(push));
}

Result<std::uint64_t> read_channel_id(const ArgumentReader& reader, std::string_view key) {
  auto value = reader.value(key);
  if (!value) return fail(value.error());
  const auto id = value->is_object() ? value->find("__channel") : value->end();
  if (!value->is_object() || id == value->end() || !is_unsigned(*id)) {
    return fail(reader.failure(key, "invalid type: " + describe_json_value(*value) +
                                        ", expected a channel"));
  }
  return id->get<std::uint64_t>();
}

}  // namespace lumenote::bridge
