/*
 * Parses a shortcut text into modifier flags and one keysym name, and writes that form in GTK's
 * syntax. The text is split at each "+"; all parts but the last must be modifiers, and the last
 * must be a key. Both lookups lower the case of the token and compare it with tables of lower-case
 * names, so a table entry containing a capital would never match. Errors quote the whole text,
 * along with the offending part where there is one to show.
 */
#include "core/menu/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace lumenote::menu {
namespace {

enum class Modifier : std::uint8_t { control, shift, alt, super };

struct ModifierName {
  std::string_view name;  // lower case
  Modifier modifier;
};

// Several spellings share one flag. "cmdorctrl" gives control although "cmd" alone gives super;
// whole names are compared, so the entries do not interfere and their order does not matter.
constexpr std::array kModifiers = std::to_array<ModifierName>({
    {"cmdorctrl", Modifier::control},  {"commandorcontrol", Modifier::control},
    {"ctrl", Modifier::control},       {"control", Modifier::control},
    {"cmd", Modifier::super},          {"command", Modifier::super},
    {"super", Modifier::super},        {"meta", Modifier::super},
    {"shift", Modifier::shift},        {"alt", Modifier::alt},
    {"option", Modifier::alt},
});

struct KeyName {
  std::string_view name;    // lower case
  std::string_view keysym;
};

// Letters, digits and function keys are absent because key_named works them out itself. The plus
// key can be written only as the word "plus", since a "+" character separates parts. Symbols not
// listed, such as "?", are refused.
constexpr std::array kKeys = std::to_array<KeyName>({
    {"enter", "Return"},      {"return", "Return"},       {"tab", "Tab"},
    {"space", "space"},       {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"del", "Delete"},        {"insert", "Insert"},       {"escape", "Escape"},
    {"esc", "Escape"},        {"up", "Up"},               {"down", "Down"},
    {"left", "Left"},         {"right", "Right"},         {"arrowup", "Up"},
    {"arrowdown", "Down"},    {"arrowleft", "Left"},      {"arrowright", "Right"},
    {"home", "Home"},         {"end", "End"},             {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"plus", "plus"},          {"minus", "minus"},
    {"=", "equal"},           {"-", "minus"},             {",", "comma"},
    {".", "period"},          {"/", "slash"},             {";", "semicolon"},
    {"'", "apostrophe"},      {"[", "bracketleft"},       {"]", "bracketright"},
    {"\\", "backslash"},      {"`", "grave"},             {"printscreen", "Print"},
});

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<Modifier> modifier_named(std::string_view token) {
  const auto name = lower(token);
  for (const auto& entry : kModifiers) {
    if (entry.name == name) return entry.modifier;
  }
  return std::nullopt;
}

// A single letter is settled first, so "F" is the letter key "f" while "F5" goes on to the
// function key branch. Letters come back in lower case whatever was written: "S" gives "s", and
// Shift is recorded only as a modifier.
std::optional<std::string> key_named(std::string_view token) {
  if (token.size() == 1) {
    const auto c = static_cast<unsigned char>(token[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    if (std::isdigit(c)) return std::string(token);
  }
  const auto name = lower(token);
  // No name in kKeys is two or three characters long and starts with "f", so giving up inside this
  // branch hides no table entry.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      number = number * 10 + (name[i] - '0');
    }
    // "F12" builds 1, then 12, and passes. "F25" is out of range, and "F05" is refused for its
    // leading zero although its number is 5.
    if (number >= 1 && number <= 24 && name[1] != '0') return "F" + std::to_string(number);
    return std::nullopt;
  }
  for (const auto& entry : kKeys) {
    if (entry.name == name) return std::string(entry.keysym);
  }
  return std::nullopt;
}

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    // With no further "+", npos as the length takes the rest of the text. The tokens are views
    // into `text` and copy nothing.
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // The test comes after the push, so there is at least one token even for empty text, and
    // tokens.back() below is valid. "Ctrl++" splits into "Ctrl" and two empty parts, and fails on
    // the first empty one.
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator accelerator;
  // Stops before the last token, which is the key. Modifiers may come in any order, and a repeat
  // such as "Ctrl+Control+S" just sets the same flag again.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const auto modifier = modifier_named(tokens[i]);
    if (!modifier) {
      return fail("invalid accelerator " + quoted(text) + ": " +
                  (tokens[i].empty() ? std::string("empty part") : "unknown modifier " + quoted(tokens[i])));
    }
    switch (*modifier) {
      case Modifier::control: accelerator.control = true; break;
      case Modifier::shift: accelerator.shift = true; break;
      case Modifier::alt: accelerator.alt = true; break;
      case Modifier::super: accelerator.super = true; break;
    }
  }
  const auto last = tokens.back();
  // Catches "Ctrl+" and "Ctrl+Shift", which would otherwise be reported as having an unknown key.
  if (last.empty() || modifier_named(last)) {
    return fail("invalid accelerator " + quoted(text) + ": it has no key");
  }
  auto key = key_named(last);
  if (!key) return fail("invalid accelerator " + quoted(text) + ": unknown key " + quoted(last));
  accelerator.key = std::move(*key);
  return accelerator;
}

// The modifiers come out in a fixed order, not as typed: "Shift+Ctrl+S" parses and prints as
// "<Control><Shift>s".
std::string accelerator_to_gtk(const Accelerator& accelerator) {
  std::string out;
  if (accelerator.control) out += "<Control>";
  if (accelerator.shift) out += "<Shift>";
  if (accelerator.alt) out += "<Alt>";
  if (accelerator.super) out += "<Super>";
  return out + accelerator.key;
}

}  // namespace lumenote::menu
