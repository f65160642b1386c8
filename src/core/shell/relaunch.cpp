/*
 * Works out which program to start again and with which arguments, then starts it in a separate
 * session. The path and arguments of the current run come from /proc; relaunch_program swaps the
 * file name for the one in Info.plist when the path has the shape of a bundle, and keeps the path
 * otherwise. The plist reader is passed in as a function, so the path logic does not depend on
 * libplist.
 */
#include "core/shell/relaunch.h"

#include <plist/plist.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/base/shared_library.h"

namespace lumenote::shell {
namespace {

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// libplist's calls, opened when a bundle's Info.plist is first read (only a macOS bundle has
// one), so the window's start does not load it.
struct PlistCalls {
  // decltype takes only the types from libplist's header; nothing here calls the functions by
  // name, so the pointers must be bound before use.
  decltype(&::plist_from_memory) from_memory;
  decltype(&::plist_free) free;
  decltype(&::plist_get_node_type) node_type;
  decltype(&::plist_dict_get_item) dict_get_item;
  decltype(&::plist_get_string_val) get_string_val;
};

const PlistCalls* plist() {
  return bind_once<PlistCalls>([](PlistCalls& c) {
    // Static, so the library stays loaded for as long as the bound pointers may be called. The
    // chain stops at the first symbol that cannot be bound.
    static SharedLibrary library("libplist-2.0.so.3");
    return library.bind(c.from_memory, "plist_from_memory") &&
           library.bind(c.free, "plist_free") &&
           library.bind(c.node_type, "plist_get_node_type") &&
           library.bind(c.dict_get_item, "plist_dict_get_item") &&
           library.bind(c.get_string_val, "plist_get_string_val");
  });
}

}  // namespace

std::optional<std::string> read_bundle_executable(const std::string& info_plist) {
  std::ifstream file(info_plist, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The 16 MiB cap also keeps the size within the 32 bits that from_memory takes.
  if (data.empty() || data.size() > 16 * 1024 * 1024) return std::nullopt;
  const auto* calls = plist();
  if (calls == nullptr) return std::nullopt;
  plist_t root = nullptr;
  calls->from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
  // Frees the tree on every return below, and does nothing for a null root. `entry` belongs to
  // that tree and must not be freed by itself.
  const std::unique_ptr<void, decltype(calls->free)> owner(root, calls->free);
  if (root == nullptr || calls->node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t entry = calls->dict_get_item(root, "CFBundleExecutable");
  if (entry == nullptr || calls->node_type(entry) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  calls->get_string_val(entry, &value);
  if (value == nullptr) return std::nullopt;
  std::string name(value);
  // get_string_val hands over an allocated copy, which is released once `name` holds the text.
  std::free(value);
  return name;
}

std::string relaunch_program(std::string_view running_executable,
                             const BundleExecutableReader& read_plist) {
  const auto macos_dir = parent(running_executable);
  const auto contents_dir = parent(macos_dir);
  // For "/X.app/Contents/MacOS/old" the two folders are "/X.app/Contents/MacOS" and
  // "/X.app/Contents"; a plist naming "new" gives "/X.app/Contents/MacOS/new". When the reader
  // returns nothing, the running path is used.
  if (last_component(macos_dir) == "MacOS" && last_component(contents_dir) == "Contents") {
    if (auto name = read_plist(std::string(contents_dir) + "/Info.plist")) {
      return std::string(macos_dir) + "/" + *name;
    }
  }
  return std::string(running_executable);
}

std::string running_executable() {
  char buffer[PATH_MAX];
  const auto length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  // readlink writes no terminating NUL, so the string is built from the length.
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::vector<std::string> running_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  // Every argument ends in a NUL, so an empty one is kept as an empty string. An unreadable file
  // gives an empty list.
  for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program name
  return arguments;
}

Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments,
                            const Environment& environment) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken only once argv_text is complete: adding to it later could move the
  // strings and leave argv dangling.
  for (auto& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own, so the new process does not go down with whatever ends this one.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const auto envp = environment.envp();
  // posix_spawn returns the error number instead of setting errno, and does not search PATH, so
  // `program` must be a path.
  const int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail(std::string("cannot start ") + program + ": " + std::strerror(error));
  return {};
}

}  // namespace lumenote::shell
