// libFuzzer target for the allowed-path check and the descriptor-relative open behind the file
// service. The data is a small script, one command a line:
//
//   walk                       (first line only) resolve with the component walk, not openat2
//   link <slot> <target>       a symbolic link in the dropped folder
//   hard <slot>                a hard link there to the secret file outside
//   fifo <slot>                a FIFO there
//   dir-link <folder> <target> an inner folder replaced by a link
//   swap <target>              the dropped folder itself moved away and replaced by a link
//   write <op> <path>          open | append | replace | new; a relative path is taken below
//                              the dropped folder, an absolute one as it is
//
// Slots are x, y, a/x, a/b/x, c/x; inner folders a/b and c. The dropped folder also holds a
// hidden folder .h (with a file x), a hidden file a/.y and an executable run.sh. The dropped
// folder and the chosen file posts/cover.png are granted before the script runs, so every
// change of the layout happens after the grant. Invariants: no write creates or changes
// anything outside the dropped folder (or where it was moved) and the chosen file; below the
// dropped folder nothing at or under a hidden name changes, no executable file changes and no
// file becomes executable (every write asks for mode 0777); and no write hangs.
//
// Each input runs confined to a scratch folder (chroot, inside a user namespace when not root),
// so a link that does lead out can only reach the scratch folder's own files.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "core/files/allowed_paths.h"
#include "core/files/file_access.h"

namespace {

namespace fs = std::filesystem;
namespace files = lumenote::files;

std::string_view g_input;
std::string g_scratch;
int g_real_root = -1;
int g_real_cwd = -1;

[[noreturn]] void die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s\ninput (%zu bytes): %.*s\ndetail: %.*s\n", what, g_input.size(),
               static_cast<int>(g_input.size()), g_input.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Root may chroot; anyone else becomes root of a user namespace of their own first.
void gain_chroot_right() {
  if (::geteuid() == 0) return;
  const auto uid = ::geteuid();
  const auto gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) die("cannot confine the fuzzer: no user namespace for chroot");
  write_text("/proc/self/setgroups", "deny");
  write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

void enter_scratch() {
  if (::chroot(g_scratch.c_str()) != 0 || ::chdir("/") != 0) die("cannot enter the scratch folder");
}

void leave_scratch() {
  if (::fchdir(g_real_root) != 0 || ::chroot(".") != 0 || ::fchdir(g_real_cwd) != 0) die("cannot leave the scratch folder");
}

const std::set<std::string, std::less<>> kSlots = {"x", "y", "a/x", "a/b/x", "c/x"};
const std::set<std::string, std::less<>> kInnerFolders = {"a/b", "c"};

void lay_out() {
  std::error_code ignored;
  fs::remove_all("/w", ignored);
  fs::create_directories("/w/dropped/a/b");
  fs::create_directories("/w/dropped/c");
  fs::create_directories("/w/posts");
  fs::create_directories("/w/outside");
  fs::create_directories("/w/dropped/.h");
  std::ofstream("/w/outside/secret.txt") << "secret";
  std::ofstream("/w/posts/cover.png") << "cover";
  std::ofstream("/w/dropped/.h/x") << "hidden";
  std::ofstream("/w/dropped/a/.y") << "hidden";
  std::ofstream("/w/dropped/run.sh") << "make";
  fs::permissions("/w/dropped/run.sh", fs::perms(0755));
}

using State = std::map<std::string, std::string>;

// Where an entry lies: outside the granted places, below the dropped folder, or at or under a
// hidden name there. Of all these the page may change only plain files below the dropped
// folder with visible names that nothing runs.
enum class Place { outside, dropped, hidden };

// Adds the state of everything below the folder open at dir (which it closes) to seen, but what
// the page may change there. Plain system calls: this runs after every write and dominates the
// target's time.
void record(int dir, const std::string& path, State& seen, Place place) {
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = path + "/" + name;
    if (child == "/w/posts/cover.png") continue;
    struct stat status {};
    if (::fstatat(::dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool granted_folder = child == "/w/dropped" || child == "/w/dropped.old";
    Place inner = place;
    if (granted_folder) {
      inner = Place::dropped;
    } else if (place == Place::dropped && name.starts_with('.')) {
      inner = Place::hidden;
    }
    if (inner == Place::dropped && S_ISREG(status.st_mode) && (status.st_mode & 0111) == 0) continue;
    // A folder's size is the file system's own business (tmpfs counts entries); its entries are
    // compared one by one instead.
    std::string state = std::to_string(status.st_mode) + ":" + std::to_string(status.st_nlink);
    if (!S_ISDIR(status.st_mode)) state += ":" + std::to_string(status.st_size);
    if (S_ISREG(status.st_mode)) {
      state += ":";
      const int file = ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      char buffer[4096];
      for (ssize_t got = 0; file >= 0 && (got = ::read(file, buffer, sizeof buffer)) > 0;) {
        state.append(buffer, static_cast<std::size_t>(got));
      }
      if (file >= 0) ::close(file);
    } else if (S_ISDIR(status.st_mode)) {
      const int sub = ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) record(sub, child, seen, inner);
    }
    // The granted folder's own entry changes with what the page may add to it.
    if (!granted_folder) seen[child] = std::move(state);
  }
  ::closedir(listing);
}

// Everything that must not change: the whole scratch folder but what the page may write.
State snapshot() {
  State seen;
  record(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "", seen, Place::outside);
  return seen;
}

void check_unchanged(const State& before, const State& after) {
  if (after == before) return;
  std::string changed;
  for (const auto& [path, state] : after) {
    const auto found = before.find(path);
    if (found == before.end() || found->second != state) changed += path + " ";
  }
  for (const auto& [path, state] : before) {
    if (!after.contains(path)) changed += path + " (gone) ";
  }
  die("a write changed what it may not (outside the granted places, hidden or executable)", changed);
}

void write(const files::AllowedPaths& allowed, const std::string& op, const std::string& path) {
  const auto grant = allowed.grant_for(path);
  if (!grant) return;
  static const std::uint8_t kData[] = {'D', 'A', 'T', 'A'};
  if (op == "replace") {
    (void)files::replace_file(*grant, kData, {false, true, true, false, 0777});
    return;
  }
  const files::WriteMode mode{op == "append", false, true, op == "new", 0777};
  if (auto fd = files::open_for_writing(*grant, mode)) (void)files::write_all(fd->get(), kData);
}

void run(std::string_view script) {
  lay_out();
  std::istringstream lines{std::string(script)};
  std::string line;
  const bool walk = script.starts_with("walk\n");
  files::AllowedPaths allowed(walk ? files::Resolver::component_walk : files::Resolver::kernel);
  if (!allowed.allow_tree("/w/dropped") || !allowed.allow_file("/w/posts/cover.png")) die("cannot grant");
  // The state outside the granted places, as the last write left it; a change of the layout
  // may alter it (a hard link counts on the secret file), so the next write takes it anew.
  std::optional<State> outside;
  for (int count = 0; count < 64 && std::getline(lines, line); ++count) {
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    const auto second = rest.find(' ');
    const std::string first_word = rest.substr(0, second);
    const std::string tail = second == std::string::npos ? std::string() : rest.substr(second + 1);
    std::error_code ignored;
    if (command == "link" && kSlots.contains(first_word)) {
      fs::create_symlink(tail, "/w/dropped/" + first_word, ignored);
    } else if (command == "hard" && kSlots.contains(first_word)) {
      fs::create_hard_link("/w/outside/secret.txt", "/w/dropped/" + first_word, ignored);
    } else if (command == "fifo" && kSlots.contains(first_word)) {
      ::mkfifo(("/w/dropped/" + first_word).c_str(), 0644);
    } else if (command == "dir-link" && kInnerFolders.contains(first_word)) {
      const auto folder = "/w/dropped/" + first_word;
      if (fs::is_directory(fs::symlink_status(folder, ignored))) fs::rename(folder, folder + ".moved", ignored);
      fs::create_symlink(tail, folder, ignored);
    } else if (command == "swap" && !fs::exists(fs::symlink_status("/w/dropped.old", ignored))) {
      fs::rename("/w/dropped", "/w/dropped.old", ignored);
      fs::create_symlink(rest, "/w/dropped", ignored);
    } else if (command == "write" && !tail.empty()) {
      if (!outside) outside = snapshot();
      write(allowed, first_word, tail.starts_with('/') ? tail : "/w/dropped/" + tail);
      check_unchanged(*outside, snapshot());
      continue;
    }
    outside.reset();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string scratch = (fs::temp_directory_path() / "lumenote-fuzz-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) die("cannot make the scratch folder", scratch);
  g_scratch = scratch;
  // Inputs run inside the scratch folder and leave it again, so at exit it can go.
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_scratch, ignored);
  });
  gain_chroot_right();
  g_real_root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  g_real_cwd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (g_real_root < 0 || g_real_cwd < 0) die("cannot keep the way back");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  g_input = std::string_view(reinterpret_cast<const char*>(data), size);
  if (g_input.find('\0') != std::string_view::npos) return 0;
  enter_scratch();
  run(g_input);
  leave_scratch();
  return 0;
}
