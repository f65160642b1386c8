// What the page may ask of the save dialog ("plugin:dialog|save"): a title, where to start
// (a folder, a file name, or both) and the file-type filters. Read here so the toolkit layer
// only shows what it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/bridge/arguments.h"

namespace lumenote::gui {

struct FileFilter {
  std::string name;
  // Extensions without the dot ("png"); "*" matches every file.
  std::vector<std::string> extensions;

  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> folder;     // absolute
  std::optional<std::string> file_name;  // no slash
  std::vector<FileFilter> filters;

  friend bool operator==(const SaveDialogOptions&, const SaveDialogOptions&) = default;
};

using IsDirectory = std::function<bool(const std::string& absolute_path)>;

// Reads {title?: string, defaultPath?: string, filters?: [{name, extensions}]}.
// `defaultPath` is split into where the dialog opens and the name it proposes: an absolute path
// naming a folder (it ends with "/", or `is_directory` says so) gives only the folder; another
// absolute path gives its folder and its last part; a relative path gives only its last part.
[[nodiscard]] Result<SaveDialogOptions> read_save_dialog_options(const bridge::ArgumentReader& args,
                                                                 const IsDirectory& is_directory);

}  // namespace lumenote::gui
