// libFuzzer target for the update archive extractor. The input is a (possibly hostile) gzip +
// tar archive, extracted into a fresh scratch folder below a fixed parent that also holds a
// canary folder. Laws, after every extraction, whatever it answered:
//  - nothing below the parent but the scratch folder changed: no entry added, removed or
//    altered (the canary's files keep their content), and nothing appeared at the absolute
//    paths the seeds aim at;
//  - a failed extraction leaves no scratch folder behind;
//  - no file in the scratch folder has the set-user-ID, set-group-ID or sticky bit;
//  - every file and folder in it that is not itself a symbolic link really lies inside it, so
//    no entry was written through a link. Links themselves keep their stored target, which may
//    point anywhere: an app folder may link to system files, and nothing is written through one.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

const fs::path& parent() {
  // Never destroyed: the exit handler below still needs it after static destructors ran.
  static const fs::path& path = *new fs::path([] {
    const fs::path root = fs::temp_directory_path() / ("lumenote-archive-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(root / "outer" / "canary" / "inner");
    std::ofstream(root / "outer" / "canary" / "keep.txt") << "canary";
    std::ofstream(root / "outer" / "canary" / "inner" / "deep.txt") << "deep";
    std::ofstream(root / "top.txt") << "top";
    // A broken law aborts and keeps the folder to look at; a normal end removes it.
    std::atexit([] {
      remove_scratch();
      std::error_code ignored;
      fs::remove_all(parent(), ignored);
    });
    return root;
  }());
  return path;
}

fs::path scratch() { return parent() / "outer" / "scratch"; }

std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> seen;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(parent(), error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path() == scratch()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    // A folder's size is the file system's own business (tmpfs counts entries); its entries are
    // compared one by one instead.
    std::string state = std::to_string(status.st_mode);
    if (!S_ISDIR(status.st_mode)) state += ":" + std::to_string(status.st_size);
    if (S_ISREG(status.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      state += ":" + text.str();
    } else if (S_ISLNK(status.st_mode)) {
      state += ":" + fs::read_symlink(it->path(), error).string();
    }
    seen[it->path().string()] = state;
  }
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
