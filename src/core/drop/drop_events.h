// What the window's drag notifications mean beyond the drop authorization: the events the page
// hears about them (it learns the dropped paths from these), and the write permission a drop
// grants for what was dropped.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/drop/drop_authorization.h"
#include "core/files/allowed_paths.h"

namespace lumenote::drop {

// The page event names, one per notification.
inline constexpr std::string_view kDragEnterEvent = "window:drag-enter";
inline constexpr std::string_view kDragOverEvent = "window:drag-over";
inline constexpr std::string_view kDragDropEvent = "window:drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "window:drag-leave";

[[nodiscard]] std::string_view page_event_name(const DropEvent& event);

// The event's payload as JSON: {"paths":[...],"position":{"x":..,"y":..}} for entered and
// dropped, {"position":{...}} for moved, null for left.
[[nodiscard]] std::string page_event_payload(const DropEvent& event);

// A dropped file may be written to; a dropped folder, everything below it. A path that is
// neither (gone already) grants nothing.
void allow_dropped_paths(files::AllowedPaths& allowed, std::span<const std::string> paths);

}  // namespace lumenote::drop
