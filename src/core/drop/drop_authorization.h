// The record of files the user just dragged onto the window: a page may read a local file only
// when that very path was dragged in at most ten seconds ago, and each drag authorizes one read.
// The window shell reports drag notifications through handle_drop_event(); read_dropped_image()
// takes the entry it consumes.
//
// Threads: any; one lock guards the record and is held only for map operations.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/gui/window_geometry.h"

namespace lumenote::drop {

using Moment = std::chrono::steady_clock::time_point;

// How long a drag authorizes a read. An entry exactly this old is still live.
inline constexpr std::chrono::nanoseconds kAuthorizationLifetime = std::chrono::seconds(10);

// What a holder of the record's lock writes before the program ends, once an earlier holder
// failed while holding it.
inline constexpr std::string_view kLockPoisonedMessage = "drop authorization lock";

// Where moments come from. The shell reads it once per notification; tests use a fake one.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual Moment now() = 0;
};

class SteadyClock final : public Clock {
 public:
  [[nodiscard]] Moment now() override { return std::chrono::steady_clock::now(); }
};

// Whether an entry set at `moment` is live at `now`: its age (never negative) is at most the
// lifetime.
[[nodiscard]] constexpr bool is_live(Moment moment, Moment now) noexcept {
  return now <= moment || now - moment <= kAuthorizationLifetime;
}

// The form in which a path is kept: empty and "." segments are dropped (repeated separators, a
// trailing separator, "/./"), except a leading "." of a relative path, which stays as "./".
// Nothing else changes: ".." and symbolic links are not resolved, letter case counts.
// "/a//./b/" -> "/a/b", "./a/./b" -> "./a/b", "//" -> "/", "./" -> ".", "" -> "".
[[nodiscard]] std::string authorization_key(std::string_view path);

// Writes `what` to standard error and ends the program, as start-up failures do.
[[noreturn]] void end_on_poisoned_lock(std::string_view what);

// A value behind a mutex that is poisoned when a holder fails (throws) while holding it: the
// value may be half changed, so every later holder ends the program with `what` rather than go
// on with it. The failing holder's exception goes on to its caller.
template <class T>
class PoisoningLock {
 public:
  explicit PoisoningLock(std::string_view what) : what_(what) {}

  // Runs `use(value)` with the lock held and returns what it returns.
  template <class F>
  decltype(auto) with_lock(F&& use) {
    const std::lock_guard lock(mutex_);
    if (poisoned_) end_on_poisoned_lock(what_);
    try {
      return std::forward<F>(use)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::string_view what_;
  T value_{};
};

class DropAuthorization {
 public:
  // Removes every entry that is expired at `now`, then sets the entry of each path to `now`.
  void remember_paths(std::span<const std::string> paths, Moment now);
  // Removes every entry (the drag left the window).
  void forget_all();
  // Removes the entry of `path` and returns its moment, or nothing when there is none. Whether
  // the moment is still live is the caller's test.
  [[nodiscard]] std::optional<Moment> take_entry(std::string_view path);

 private:
  using Entries = std::unordered_map<std::string, Moment>;
  PoisoningLock<Entries> entries_{kLockPoisonedMessage};
};

// The window's drag notifications, as the shell reports them. Positions are physical pixels.
struct DragEntered {
  std::vector<std::string> paths;
  gui::Point position;
};
struct DragMoved {
  gui::Point position;
};
struct Dropped {
  std::vector<std::string> paths;
  gui::Point position;
};
struct DragLeft {};
using DropEvent = std::variant<DragEntered, DragMoved, Dropped, DragLeft>;

// Entered and dropped remember their paths at one reading of `clock`; moved changes nothing;
// left forgets every entry.
void handle_drop_event(DropAuthorization& authorization, const DropEvent& event, Clock& clock);

}  // namespace lumenote::drop
