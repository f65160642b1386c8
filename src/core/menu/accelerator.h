// Keyboard shortcuts of menu items as the page writes them: modifiers and one key joined by
// "+", such as "CmdOrCtrl+Shift+S" or "Alt+F4". Names are matched without regard to case.
// "CmdOrCtrl"/"CommandOrControl" mean Control on Linux; "Cmd", "Command", "Super" and "Meta"
// mean the Super key; "Option" means Alt.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumenote::menu {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // The key as an X keysym name: "s", "7", "F5", "Return", "Page_Up", "plus".
  std::string key;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

[[nodiscard]] Result<Accelerator> parse_accelerator(std::string_view text);

// The toolkit's accelerator syntax: "<Control><Shift>s".
[[nodiscard]] std::string accelerator_to_gtk(const Accelerator& accelerator);

}  // namespace lumenote::menu
