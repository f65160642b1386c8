/*
 * Keeps the moment at which each dragged path was last reported and hands it out once. Paths are
 * stored and looked up in the form authorization_key gives them, so "/a//b" and "/a/b" share one
 * entry. Drag notifications fill or clear the record and take_entry removes from it, leaving the
 * age test to its caller.
 */
#include "core/drop/drop_authorization.h"

#include "core/config/config_thread.h"

namespace lumenote::drop {

void end_on_poisoned_lock(std::string_view what) { config::exit_fatally(what); }

std::string authorization_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  const bool absolute = path.starts_with('/');
  if (absolute) key += '/';
  bool first = true;  // the next non-empty segment is the path's first
  std::size_t start = 0;
  // The bound includes path.size(), so a trailing separator yields one last empty segment, which
  // is skipped: "a/" gives "a", then "" at 2, and 3 ends the loop.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    const bool leading_dot = first && !absolute && segment == ".";
    first = false;
    if (segment == "." && !leading_dot) continue;
    if (!key.empty() && key.back() != '/') key += '/';
    key += segment;
  }
  return key;
}

void DropAuthorization::remember_paths(std::span<const std::string> paths, Moment now) {
  // Keys are made before taking the lock, so it guards map operations only.
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& path : paths) keys.push_back(authorization_key(path));
  entries_.with_lock([&](Entries& entries) {
    // Dropping expired entries on each call keeps paths that were never read from piling up.
    std::erase_if(entries, [now](const auto& entry) { return !is_live(entry.second, now); });
    for (auto& key : keys) entries.insert_or_assign(std::move(key), now);
  });
}

void DropAuthorization::forget_all() {
  entries_.with_lock([](Entries& entries) { entries.clear(); });
}

std::optional<Moment> DropAuthorization::take_entry(std::string_view path) {
  const auto key = authorization_key(path);
  // Finding and erasing under one hold of the lock means two reads of the same path cannot both
  // get the entry.
  return entries_.with_lock([&](Entries& entries) -> std::optional<Moment> {
    const auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    const Moment moment = found->second;
    entries.erase(found);
    return moment;
  });
}

void handle_drop_event(DropAuthorization& authorization, const DropEvent& event, Clock& clock) {
  struct Visitor {
    DropAuthorization& authorization;
    Clock& clock;
    void operator()(const DragEntered& entered) const {
      authorization.remember_paths(entered.paths, clock.now());
    }
    void operator()(const DragMoved&) const {}
    // A drop dates its paths anew: entered at 0 s and dropped at 8 s, they stay live until 18 s.
    void operator()(const Dropped& dropped) const {
      authorization.remember_paths(dropped.paths, clock.now());
    }
    void operator()(const DragLeft&) const { authorization.forget_all(); }
  };
  std::visit(Visitor{authorization, clock}, event);
}

}  // namespace lumenote::drop
