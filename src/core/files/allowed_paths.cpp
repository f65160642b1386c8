#include "core/files/allowed_paths.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace lumenote::files {
namespace {

bool is_within(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.starts_with('/');
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The real location of `path`: its deepest existing ancestor resolved through symbolic links,
// with the parts that do not exist yet appended (a file about to be created).
std::optional<std::string> resolve_existing_prefix(const std::string& path) {
  std::string prefix = path;
  std::string rest;
  for (;;) {
    if (auto resolved = real_path(prefix)) return normalize_lexically(*resolved + rest);
    const auto slash = prefix.rfind('/');
    if (slash == std::string::npos || prefix == "/") return std::nullopt;
    rest = prefix.substr(slash) + rest;
    prefix = slash == 0 ? "/" : prefix.substr(0, slash);
  }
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
  if (out.empty() && !path.empty()) out = ".";
  return out;
}

void AllowedPaths::allow_file(std::string_view path) {
  const std::lock_guard lock(mutex_);
  files_.insert(normalize_lexically(path));
}

void AllowedPaths::allow_tree(std::string_view folder) {
  const std::lock_guard lock(mutex_);
  trees_.insert(normalize_lexically(folder));
}

std::optional<std::string> AllowedPaths::checked(std::string_view path) const {
  if (!path.starts_with('/')) return std::nullopt;
  auto normal = normalize_lexically(path);
  const std::lock_guard lock(mutex_);
  if (files_.contains(normal)) return normal;
  for (const auto& tree : trees_) {
    if (!is_within(normal, tree)) continue;
    // Inside the folder by name; make sure no symbolic link below it leads elsewhere.
    const auto real_tree = real_path(tree);
    const auto real_target = resolve_existing_prefix(normal);
    if (real_tree && real_target && is_within(*real_target, *real_tree)) return normal;
  }
  return std::nullopt;
}

}  // namespace lumenote::files
