// The environment the program was started with. The client changes its own environment for the
// libraries it loads (GSK_RENDERER, so GTK draws with the renderer chosen for the machine), and
// what it sets there is meant for itself alone: every process it starts (the relaunched client,
// the browser, the mail client, the programs an update runs) gets this copy instead, as the
// user's session gave it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenote {

class Environment {
 public:
  Environment() = default;
  // `entries` are "NAME=value" texts, in the order a process receives them.
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}

  // A copy of this process's environment as it is now.
  [[nodiscard]] static Environment of_this_process();

  [[nodiscard]] const std::vector<std::string>& entries() const noexcept { return entries_; }
  // The value of the first entry named `name`; nothing when there is none.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const noexcept;
  // The entries as posix_spawn and exec take them, ending with a null pointer; they point into
  // this object, which must outlive their use. The callees never write through them.
  [[nodiscard]] std::vector<char*> envp() const;

 private:
  std::vector<std::string> entries_;
};

// This process's environment as it was at the first call, which main() makes before anything
// changes the environment; the same copy ever after. Any thread.
[[nodiscard]] const Environment& start_environment();

}  // namespace lumenote
