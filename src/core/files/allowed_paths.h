// The set of paths the page may write through the file service: files the user chose in the
// save dialog or dropped on the window, and everything below folders dropped on it. It starts
// empty at every start and only grows.
//
// Access is granted to what the path named at the moment of the grant: a dropped folder is
// kept as a folder descriptor, a chosen or dropped file as its folder's descriptor and its
// name. A later call is first checked by name (lexical normal form: "/a/./b/../c" is "/a/c";
// "/a/b" does not allow "/a/bc"), then opened relative to that descriptor (core/files/
// file_access.h), so a folder swapped for a link after the grant, or a link inside the folder
// that points outside it, leads nowhere.
//
// Threads: any; one lock guards the set.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/unique_fd.h"
#include "core/files/beneath.h"

namespace lumenote::files {

// "/a//b/./c/../d/" -> "/a/b/d". Relative paths stay relative; ".." above the root stays at the
// root. An empty path stays empty.
[[nodiscard]] std::string normalize_lexically(std::string_view path);

// Where a call may act: below a folder descriptor taken when access was granted.
struct Grant {
  std::shared_ptr<const UniqueFd> folder;
  std::string below;         // relative and lexically normal; empty: the folder itself
  bool chosen_file = false;  // the user handed over this very file, not a folder around it
  Resolver resolver = Resolver::kernel;
};

class AllowedPaths {
 public:
  explicit AllowedPaths(Resolver resolver = best_resolver()) : resolver_(resolver) {}

  // Grants the file at `path` (absolute): its folder is opened now, following links as the
  // path does today. Returns false, granting nothing, when the folder cannot be opened.
  bool allow_file(std::string_view path);
  // Grants the folder at `folder` (absolute) and what lies below it, opened now.
  bool allow_tree(std::string_view folder);

  // The grant that covers `path` (absolute), by name only: nothing is opened. A file granted
  // as itself wins over a folder around it.
  [[nodiscard]] std::optional<Grant> grant_for(std::string_view path) const;
  // Whether some grant covers `path` by name; what the disk holds there is the open's word.
  [[nodiscard]] bool allows(std::string_view path) const { return grant_for(path).has_value(); }

 private:
  struct Entry {
    std::shared_ptr<const UniqueFd> folder;
    std::string name;  // the file's name in `folder`; empty for a granted folder
  };
  // One descriptor per folder however many of its files are granted.
  std::shared_ptr<const UniqueFd> shared_folder(UniqueFd opened);

  const Resolver resolver_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> files_;
  std::map<std::string, Entry, std::less<>> trees_;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<const UniqueFd>> folders_;
};

}  // namespace lumenote::files
