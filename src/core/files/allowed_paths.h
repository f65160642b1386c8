// The set of paths the page may write through the file service: files the user chose in the
// save dialog or dropped on the window, and everything below folders dropped on it. It starts
// empty at every start and only grows. Paths are compared after lexical normalisation, and a
// path never leaves an allowed folder through "..", through a symbolic link inside the folder
// that points outside it, or by merely sharing a name prefix ("/a/b" does not allow "/a/bc").
//
// Threads: any; one lock guards the set.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumenote::files {

// "/a//b/./c/../d/" -> "/a/b/d". Relative paths stay relative; ".." above the root stays at the
// root. An empty path stays empty.
[[nodiscard]] std::string normalize_lexically(std::string_view path);

class AllowedPaths {
 public:
  void allow_file(std::string_view path);
  void allow_tree(std::string_view folder);

  // Whether `path` (absolute) may be opened for writing. Checks the lexical form first, then
  // that following symbolic links keeps it inside the folder it was allowed through.
  [[nodiscard]] bool allows(std::string_view path) const { return checked(path).has_value(); }

  // The path to open for `path` (its lexical normal form), or nothing when it is not allowed.
  // Callers open what this returns, never the path as given, so "dir/link/.." cannot mean one
  // thing to the check and another to the kernel.
  [[nodiscard]] std::optional<std::string> checked(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> files_;
  std::set<std::string, std::less<>> trees_;
};

}  // namespace lumenote::files
