/*
 * Records which files and folders were granted and finds the grant covering a path. Granting
 * normalizes the path, opens the folder before taking the lock, then stores the descriptor under
 * the normalized text. Lookup normalizes the same way, so both sides compare as plain strings, and
 * a file's own entry is tried before any folder around it. The maps and the descriptor cache share
 * one mutex.
 */
#include "core/files/allowed_paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace lumenote::files {
namespace {

bool is_within(std::string_view path, std::string_view folder) {
  // The general test below would look for a second '/' at index 1 and miss "/etc".
  if (folder == "/") return path.starts_with('/');
  // The index is in range: a path that starts with `folder` but differs from it is longer.
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// The descriptor of the folder at `path` as the path leads today, links included: the user
// handed over what the path showed them.
UniqueFd open_folder(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::string normalize_lexically(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // repeated separators and "." name nothing
    } else if (part == "..") {
      // A leading ".." has nothing to cancel, so relative "a/../../b" becomes "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // A path that cancels out, such as "a/..", still names the current folder.
  if (out.empty() && !path.empty()) out = ".";
  return out;
}

// Call with `mutex_` held, since this reads and changes `folders_`.
std::shared_ptr<const UniqueFd> AllowedPaths::shared_folder(UniqueFd opened) {
  struct stat status {};
  if (::fstat(opened.get(), &status) != 0) return std::make_shared<const UniqueFd>(std::move(opened));
  const std::pair key(status.st_dev, status.st_ino);
  // The weak pointer yields nothing once the last grant is gone, so a reused inode number cannot
  // match a closed folder.
  if (auto known = folders_[key].lock()) return known;
  auto folder = std::make_shared<const UniqueFd>(std::move(opened));
  folders_[key] = folder;
  return folder;
}

bool AllowedPaths::allow_file(std::string_view path) {
  // An embedded NUL would end the C string early, opening something other than the recorded path.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
  auto normal = normalize_lexically(path);
  const auto slash = normal.rfind('/');
  std::string name = normal.substr(slash + 1);
  if (name.empty()) return false;  // the root is no file
  // For "/a.txt" the slash is at 0 and the substring would be empty, hence the explicit root.
  UniqueFd folder = open_folder(slash == 0 ? std::string("/") : normal.substr(0, slash));
  if (!folder) return false;
  const std::lock_guard lock(mutex_);
  files_[std::move(normal)] = Entry{shared_folder(std::move(folder)), std::move(name)};
  return true;
}

bool AllowedPaths::allow_tree(std::string_view folder_path) {
  if (!folder_path.starts_with('/') || folder_path.find('\0') != std::string_view::npos) return false;
  auto normal = normalize_lexically(folder_path);
  UniqueFd folder = open_folder(normal);
  if (!folder) return false;
  const std::lock_guard lock(mutex_);
  // A folder dropped again is taken as it is now.
  trees_[std::move(normal)] = Entry{shared_folder(std::move(folder)), {}};
  return true;
}

std::optional<Grant> AllowedPaths::grant_for(std::string_view path) const {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  const auto normal = normalize_lexically(path);
  const std::lock_guard lock(mutex_);
  if (const auto file = files_.find(normal); file != files_.end()) {
    return Grant{file->second.folder, file->second.name, true, resolver_};
  }
  // The innermost granted folder: its descriptor is the most recent word on that part.
  const Entry* best = nullptr;
  std::string_view best_path;
  for (const auto& [tree, entry] : trees_) {
    // Every match is a prefix of the same path, so the longest is the innermost.
    if (is_within(normal, tree) && (best == nullptr || tree.size() > best_path.size())) {
      best = &entry;
      best_path = tree;
    }
  }
  if (best == nullptr) return std::nullopt;
  std::string below = normal.size() > best_path.size() ? normal.substr(best_path.size()) : std::string();
  // "/a/b" under "/a" leaves "/b", cut to "b"; under "/" no slash is left to cut.
  if (below.starts_with('/')) below.erase(0, 1);
  return Grant{best->folder, std::move(below), false, resolver_};
}

}  // namespace lumenote::files
