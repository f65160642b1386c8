// libFuzzer target for the update archive extractor. The input is a (possibly hostile) gzip +
// tar archive, extracted into a fresh scratch folder sixteen folders deep below a fixed root,
// with a file on every level on the way down and a canary folder beside the scratch folder.
// Laws, after every extraction, whatever it answered:
//  - nothing below the root but the scratch folder changed: no entry added, removed or
//    altered (the files keep their content), so a write up to sixteen levels above the
//    scratch folder shows, and nothing appeared at the absolute paths the seeds aim at;
//  - a failed extraction leaves no scratch folder behind;
//  - no file in the scratch folder has the set-user-ID, set-group-ID or sticky bit;
//  - every file and folder in it that is not itself a symbolic link really lies inside it, so
//    no entry was written through a link. Links themselves keep their stored target, which may
//    point anywhere: an app folder may link to system files, and nothing is written through one.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "core/updater/install.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
namespace updater = lumenote::updater;
using lumenote::fuzz::check;

// Absolute paths that archive seeds aim at; none may ever exist.
constexpr const char* kEscapeTargets[] = {"/tmp/lumenote-archive-escape", "/tmp/lumenote-archive-escape-link"};

void remove_scratch();

// How many folders lie between the root and the scratch folder: a path or link that climbs this
// many levels or fewer out of the scratch folder still lands below the root, where it is seen.
constexpr int kDepth = 16;

const fs::path& root() {
  // Never destroyed: the exit handler below still needs it after static destructors ran.
  static const fs::path& path = *new fs::path([] {
    const fs::path top = fs::temp_directory_path() / ("lumenote-archive-fuzz-" + std::to_string(::getpid()));
    fs::path level = top;
    for (int up = kDepth; up >= 1; --up) {
      const auto name = std::to_string(up);
      fs::create_directories(level);
      std::ofstream(level / ("keep-" + name + ".txt")) << "level " << name;
      level /= "level-" + name;
    }
    // Beside the scratch folder, a canary folder with a folder inside.
    fs::create_directories(level / "canary" / "inner");
    std::ofstream(level / "canary" / "keep.txt") << "canary";
    std::ofstream(level / "canary" / "inner" / "deep.txt") << "deep";
    // A broken law aborts and keeps the folder to look at; a normal end removes it.
    std::atexit([] {
      remove_scratch();
      std::error_code ignored;
      fs::remove_all(root(), ignored);
    });
    return top;
  }());
  return path;
}

fs::path scratch() {
  static const fs::path& path = *new fs::path([] {
    fs::path level = root();
    for (int up = kDepth; up >= 1; --up) level /= "level-" + std::to_string(up);
    return level / "scratch";
  }());
  return path;
}

using State = std::map<std::string, std::string>;

// Adds the state of everything below the folder open at `dir` (which it closes) but the scratch
// folder to `seen`. Plain system calls: this runs after every input, over the whole root.
void record(int dir, const std::string& path, State& seen) {
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = path + "/" + name;
    if (child == scratch().native()) continue;
    struct stat status {};
    if (::fstatat(::dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A folder's size and link count are the file system's business (tmpfs counts entries, and
    // the scratch folder comes and goes); its entries are compared one by one instead.
    std::string state = std::to_string(status.st_mode);
    if (!S_ISDIR(status.st_mode)) state += ":" + std::to_string(status.st_nlink) + ":" + std::to_string(status.st_size);
    if (S_ISREG(status.st_mode)) {
      state += ":";
      const int file = ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      char buffer[4096];
      for (ssize_t got = 0; file >= 0 && (got = ::read(file, buffer, sizeof buffer)) > 0;) {
        state.append(buffer, static_cast<std::size_t>(got));
      }
      if (file >= 0) ::close(file);
    } else if (S_ISLNK(status.st_mode)) {
      char target[4096];
      const ssize_t length = ::readlinkat(::dirfd(listing), name.c_str(), target, sizeof target);
      if (length > 0) state.append(":").append(target, static_cast<std::size_t>(length));
    } else if (S_ISDIR(status.st_mode)) {
      const int sub = ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) record(sub, child, seen);
    }
    seen[child] = std::move(state);
  }
  ::closedir(listing);
}

// Everything below the root but the scratch folder.
State snapshot() {
  State seen;
  record(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), root().native(), seen);
  return seen;
}

void check_scratch() {
  std::error_code error;
  const fs::path root = fs::canonical(scratch(), error);
  check(!error, "the scratch folder resolves", scratch().string());
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    check((status.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "no file keeps set-ID or sticky bits",
          it->path().string());
    if (S_ISLNK(status.st_mode)) continue;
    std::error_code resolve_error;
    const fs::path real = fs::canonical(it->path(), resolve_error);
    if (resolve_error) continue;
    const auto relative = real.lexically_relative(root).string();
    check(!relative.empty() && !relative.starts_with(".."), "every entry lies inside the scratch folder",
          it->path().string() + " -> " + real.string());
  }
}

// Folders may have been restored without the owner's search or write bit.
void remove_scratch() {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(scratch(), error))) return;
  for (auto it = fs::recursive_directory_iterator(scratch(), error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), S_IRWXU);
  }
  ::chmod(scratch().c_str(), S_IRWXU);
  fs::remove_all(scratch(), error);
  check(!error && !fs::exists(fs::symlink_status(scratch())), "the scratch folder can be removed", scratch().string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto before = snapshot();
  remove_scratch();
  const auto extracted = updater::extract_update_archive({data, size}, scratch());
  if (extracted) {
    check_scratch();
  } else {
    check(!extracted.error().empty(), "a refused archive names its fault");
    check(!fs::exists(fs::symlink_status(scratch())), "a refused archive leaves no scratch folder",
          extracted.error());
  }
  const auto after = snapshot();
  if (after != before) {
    std::string changed;
    for (const auto& [path, state] : after) {
      if (const auto found = before.find(path); found == before.end() || found->second != state) changed += path + " ";
    }
    for (const auto& [path, state] : before) {
      if (!after.contains(path)) changed += path + " (gone) ";
    }
    lumenote::fuzz::law_broken("nothing outside the scratch folder changes", changed);
  }
  for (const char* target : kEscapeTargets) {
    check(!fs::exists(fs::symlink_status(target)), "nothing lands at an absolute path", target);
  }
  remove_scratch();
  return 0;
}
