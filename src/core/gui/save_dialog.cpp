/*
 * Turns the page's save arguments into SaveDialogOptions, reading the title, the default path and
 * the filters in that order and returning the first failure. Nothing partial comes back: one bad
 * filter refuses the whole request. The file system is consulted only through the is_directory
 * callback.
 */
#include "core/gui/save_dialog.h"

namespace lumenote::gui {
namespace {

// "/home/a/x.png" gives folder "/home/a" and name "x.png"; "sub/x.png" gives only the name
// "x.png", and its folder part is dropped.
void split_default_path(std::string_view path, const IsDirectory& is_directory,
                        SaveDialogOptions& options) {
  if (path.empty()) return;
  const bool absolute = path.front() == '/';
  // is_directory is asked only about absolute paths without a trailing slash, since a trailing
  // slash already settles it.
  if (absolute && (path.back() == '/' || is_directory(std::string(path)))) {
    options.folder = std::string(path);
    return;
  }
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // For "/x.png" the slash is at 0, and cutting before it would leave an empty folder, so the root
  // "/" itself is kept.
  if (absolute) options.folder = std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
  // The name is empty only for a relative path ending in a slash, such as "sub/", which therefore
  // sets neither option.
  if (!name.empty()) options.file_name = std::string(name);
}

// `index` counts from 0 and serves only to point to the bad entry in error texts.
Result<FileFilter> read_filter(const bridge::ArgumentReader& args, const nlohmann::json& entry,
                               std::size_t index) {
  const auto where = "filter " + std::to_string(index) + ": ";
  if (!entry.is_object()) {
    return fail(args.failure("filters", where + "invalid type: " + bridge::describe_json_value(entry) +
                                            ", expected a map"));
  }
  FileFilter filter;
  const auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) {
    return fail(args.failure("filters", where + "`name` must be a string"));
  }
  filter.name = name->get<std::string>();
  const auto extensions = entry.find("extensions");
  if (extensions == entry.end() || !extensions->is_array()) {
    return fail(args.failure("filters", where + "`extensions` must be a list of strings"));
  }
  for (const auto& extension : *extensions) {
    if (!extension.is_string()) {
      return fail(args.failure("filters", where + "`extensions` must be a list of strings"));
    }
    auto text = extension.get<std::string>();
    // Just one leading dot goes: ".tar.gz" becomes "tar.gz", and "." becomes empty and is refused
    // below.
    if (text.starts_with('.')) text.erase(0, 1);
    if (text.empty() || text.find('/') != std::string::npos) {
      return fail(args.failure("filters", where + "invalid extension " + extension.dump()));
    }
    filter.extensions.push_back(std::move(text));
  }
  return filter;
}

}  // namespace

Result<SaveDialogOptions> read_save_dialog_options(const bridge::ArgumentReader& args,
                                                   const IsDirectory& is_directory) {
  SaveDialogOptions options;
  auto title = args.optional_string("title");
  if (!title) return fail(title.error());
  options.title = std::move(*title);

  auto default_path = args.optional_string("defaultPath");
  if (!default_path) return fail(default_path.error());
  // The outer Result was checked above; this tests the inner optional, so an absent path leaves
  // folder and file_name unset.
  if (*default_path) split_default_path(**default_path, is_directory, options);

  auto filters = args.optional_value("filters");
  if (!filters) return fail(filters.error());
  if (*filters) {
    if (!(*filters)->is_array()) {
      return fail(args.failure("filters", "invalid type: " + bridge::describe_json_value(**filters) +
                                              ", expected a sequence"));
    }
    std::size_t index = 0;
    for (const auto& entry : **filters) {
      auto filter = read_filter(args, entry, index++);
      if (!filter) return fail(filter.error());
      options.filters.push_back(std::move(filter).value());
    }
  }
  return options;
}

}  // namespace lumenote::gui
