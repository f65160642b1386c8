/*
 * Joins and splits path strings on '/', leaving the cleanup of joined paths to
 * files::normalize_lexically. join goes through normalize, which keeps a trailing slash, while
 * resolve calls the lexical step directly and does not put one back. extname works on the result
 * of basename.
 */
#include "core/services/path_ops.h"

#include "core/files/allowed_paths.h"

namespace lumenote::services::paths {

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  auto normal = files::normalize_lexically(path);
  // The root is left out because adding a slash would turn it into "//".
  if (path.ends_with('/') && normal != "/") normal += '/';
  return normal;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  // With no parts, or only empty ones, joined is still empty here and the result is ".".
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  // Parts are prepended from the right, so {"/a", "/c", "d"} builds "d", then "/c/d", and stops
  // without reading "/a".
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (part->empty()) continue;
    resolved = resolved.empty() ? *part : *part + "/" + resolved;
    if (is_absolute(*part)) break;
  }
  if (!is_absolute(resolved)) resolved = std::string(cwd) + (resolved.empty() ? "" : "/" + resolved);
  return files::normalize_lexically(resolved);
}

namespace {

std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

}  // namespace

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  auto head = path.substr(0, slash);
  // Repeated separators leave slashes on the head: "/a//b" is cut to "/a/", then stripped to "/a".
  // For "/a" the head is empty, which means the root.
  head = strip_trailing_slashes(head);
  return head.empty() ? "/" : std::string(head);
}

std::string basename(std::string_view path, std::string_view ext) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // An extension that is the whole name stays: ".txt" with ext ".txt" gives ".txt", not an empty
  // name.
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  const auto base = basename(path);
  const auto dot = base.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".profile" gives "" while "a.tar.gz"
  // gives ".gz".
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

}  // namespace lumenote::services::paths
