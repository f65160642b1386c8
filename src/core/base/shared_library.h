// A shared library opened the first time a call needs it rather than when the program starts:
// the window's start does not wait for libraries, and the libraries they load in turn, that only
// some calls use (the HTTP client's, for instance, which brings a dozen of its own).
//
// Threads: any; the library is opened once, whoever asks first.
#pragma once

#include <mutex>
#include <string>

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

}  // namespace lumenote
