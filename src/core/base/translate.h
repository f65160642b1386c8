// The client's own words in the user's language, through gettext (domain "lumenote-desktop").
// English is the source and the fallback. The language follows LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG as everywhere on a GNOME desktop; the catalogs are found relative to the program
// (<program's folder>/../share/locale), so an install root works wherever it is unpacked.
// Texts that pages see (the page API's messages, refusals, results) are never translated:
// pages and callers rely on them byte for byte.
//
// Threads: start() once on the main thread before any other thread exists; tr() from any.
#pragma once

#include <string>
#include <string_view>

namespace lumenote::i18n {

inline constexpr const char* kDomain = "lumenote-desktop";

// The folder holding <language>/LC_MESSAGES/lumenote-desktop.mo for the program at `executable`.
[[nodiscard]] std::string locale_folder(std::string_view executable);

// Takes the language from the environment and binds the catalogs next to `executable`.
void start(std::string_view executable);

// `english` in the user's language, or `english` itself when no translation exists.
[[nodiscard]] const char* tr(const char* english) noexcept;

// Marks a text for the translators where it is stored untranslated (a table made at compile
// time); it is translated with tr() where it is shown.
[[nodiscard]] constexpr const char* noop(const char* english) noexcept { return english; }

}  // namespace lumenote::i18n
