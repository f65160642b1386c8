/*
 * Deletes a tree in two passes, changing folder modes only when the first pass fails.
 */
#include "core/base/file_tree.h"

#include <sys/stat.h>

#include <system_error>

namespace lumenote {
namespace fs = std::filesystem;

void remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (!error) return;
  ::chmod(path.c_str(), S_IRWXU);
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    // Set before increment() descends, so the walk can open the folder it enters next.
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), S_IRWXU);
  }
  fs::remove_all(path, error);
}

}  // namespace lumenote
