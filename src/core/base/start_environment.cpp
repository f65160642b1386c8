/*
 * Copies the process environment into strings of its own, looks names up in them and lends them
 * out as a C pointer array.
 */
#include "core/base/start_environment.h"

extern char** environ;

namespace lumenote {

Environment Environment::of_this_process() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return Environment(std::move(entries));
}

std::optional<std::string_view> Environment::get(std::string_view name) const noexcept {
  for (const std::string_view entry : entries_) {
    // The size test keeps the index in bounds, and the '=' test stops "LANG" from matching
    // "LANGUAGE=de". "LANG=" yields an empty value, not nothing.
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::vector<char*> Environment::envp() const {
  std::vector<char*> pointers;
  pointers.reserve(entries_.size() + 1);
  for (const auto& entry : entries_) pointers.push_back(const_cast<char*>(entry.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

const Environment& start_environment() {
  static const Environment kStart = Environment::of_this_process();
  return kStart;
}

}  // namespace lumenote
