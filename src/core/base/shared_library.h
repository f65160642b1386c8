// A shared library opened the first time a call needs it rather than when the program starts:
// the window's start does not wait for libraries, and the libraries they load in turn, that only
// some calls use (the HTTP client's, for instance, which brings a dozen of its own).
//
// Threads: any; the library is opened once, whoever asks first.
#pragma once

#include <cstdlib>
#include <mutex>
#include <optional>

namespace lumenote {

class SharedLibrary {
 public:
  // `soname` as the package installs it ("libcurl.so.4"), so it is the ABI the headers describe.
  explicit SharedLibrary(const char* soname) noexcept : soname_(soname) {}
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of `symbol`, or null when the library or the symbol is missing.
  [[nodiscard]] void* find(const char* symbol);

  // Fills `function` with `symbol`; false when it is missing.
  template <class Function>
  bool bind(Function*& function, const char* symbol) {
    function = reinterpret_cast<Function*>(find(symbol));
    return function != nullptr;
  }

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

// A table of a library's calls, bound the first time it is asked for: `bind` fills it and says
// whether every symbol was found. Null, for good, when one is missing. Each caller passes a lambda
// of its own, so each table is bound once.
template <class Calls, class Bind>
const Calls* bind_once(Bind bind) {
  static const std::optional<Calls> calls = [&bind]() -> std::optional<Calls> {
    Calls table{};
    if (!bind(table)) return std::nullopt;
    return table;
  }();
  return calls ? &*calls : nullptr;
}

// A table a caller knows is there: it asked for it (and got it) before any call is made through
// it. A caller that did not ask first ends the program here rather than call through null.
template <class Calls>
const Calls& bound(const Calls* calls) noexcept {
  if (calls == nullptr) std::abort();
  return *calls;
}

}  // namespace lumenote
