/*
 * Translates a drag notification into what the page hears, an event name and a JSON payload, and
 * separately records dropped paths as allowed. Name and payload both depend on the alternative the
 * variant holds, so the two functions must be kept in step with DropEvent.
 */
#include "core/drop/drop_events.h"

#include <filesystem>
#include <system_error>
#include <type_traits>

#include "core/base/json_writer.h"

namespace lumenote::drop {
namespace {

void write_position(json::Writer& writer, const gui::Point& position) {
  writer.key("position").begin_object().key("x").value(position.x).key("y").value(position.y).end_object();
}

void write_paths(json::Writer& writer, const std::vector<std::string>& paths) {
  writer.key("paths").begin_array();
  for (const auto& path : paths) writer.value(path);
  writer.end_array();
}

}  // namespace

std::string_view page_event_name(const DropEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string_view {
        using Kind = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Kind, DragEntered>) return kDragEnterEvent;
        if constexpr (std::is_same_v<Kind, DragMoved>) return kDragOverEvent;
        if constexpr (std::is_same_v<Kind, Dropped>) return kDragDropEvent;
        // Reached for DragLeft; an alternative added to DropEvent without a test above would get
        // this name too.
        return kDragLeaveEvent;
      },
      event);
}

std::string page_event_payload(const DropEvent& event) {
  json::Writer writer;
  std::visit(
      [&](const auto& e) {
        using Kind = std::decay_t<decltype(e)>;
        // DragLeft has no members, so for it the other branch must be discarded at compile time,
        // not merely skipped.
        if constexpr (std::is_same_v<Kind, DragLeft>) {
          writer.null();
        } else {
          writer.begin_object();
          if constexpr (!std::is_same_v<Kind, DragMoved>) write_paths(writer, e.paths);
          write_position(writer, e.position);
          writer.end_object();
        }
      },
      event);
  return std::move(writer).take();
}

void allow_dropped_paths(files::AllowedPaths& allowed, std::span<const std::string> paths) {
  for (const auto& path : paths) {
    std::error_code error;
    // This overload reports a failed query through the error code instead of throwing, so the
    // remaining paths are still handled. It follows links, so a link to a folder counts as a
    // folder.
    const auto status = std::filesystem::status(path, error);
    if (error) continue;
    if (std::filesystem::is_directory(status)) {
      allowed.allow_tree(path);
    } else if (std::filesystem::exists(status)) {
      allowed.allow_file(path);
    }
  }
}

}  // namespace lumenote::drop
