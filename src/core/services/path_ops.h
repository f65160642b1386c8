// Path-string operations for pages, with POSIX semantics: nothing here touches the file
// system except `resolve`, which starts from the working folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenote::services::paths {

[[nodiscard]] std::string normalize(std::string_view path);
[[nodiscard]] std::string join(const std::vector<std::string>& parts);
// Resolves right to left until a path is absolute, starting from `cwd`.
[[nodiscard]] std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
[[nodiscard]] std::string dirname(std::string_view path);
[[nodiscard]] std::string basename(std::string_view path, std::string_view ext = {});
[[nodiscard]] std::string extname(std::string_view path);
[[nodiscard]] inline bool is_absolute(std::string_view path) { return path.starts_with('/'); }

}  // namespace lumenote::services::paths
