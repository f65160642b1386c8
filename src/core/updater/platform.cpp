/*
 * Works out which folder an update of the running program may replace, and which platform names
 * fit this build. The executable's path is first treated as text: normalised, then cut back to its
 * folder or to the install root above it. checked_install_root then takes that text to the disk,
 * resolves links, compares it with the shared prefixes and reads the marker; a refusal at either
 * stage gives the same kExtractPathFailure. The caller passes the home folders in, normally as
 * user_home_folders gathers them. Whether dpkg owns the program is a separate question, which
 * PackageOwnership asks once and remembers.
 */
#include "core/updater/platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "core/base/child_process.h"
#include "core/base/start_environment.h"
#include "core/base/unique_fd.h"

namespace lumenote::updater {
namespace {

// The folder part of `path` ("/a/b" for "/a/b/c"), or nothing when there is none.
std::optional<std::string_view> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  // A lone "/" contains a slash but has nothing above it, so the size test is needed beside the
  // npos test. "/a" gives "/", where the plain substr(0, 0) would give an empty text.
  if (slash == std::string_view::npos || path.size() <= 1) return std::nullopt;
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

std::string_view final_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

UpdaterPlatform this_platform() {
#if defined(__x86_64__)
  constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
  constexpr const char* kArch = "i686";
#elif defined(__arm__)
  constexpr const char* kArch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr const char* kArch = "riscv64";
#else
#error "Name this architecture for the updater"
#endif
  return {"linux", kArch, "portable"};
}

UpdaterPlatform macos_platform() { return {"darwin", "aarch64", "app"}; }

namespace {

// An update replaces the whole folder: never the file system's root.
Result<std::string> replaceable(std::string_view folder) {
  // Reached for "/app", whose folder is "/", and for "/bin/app", whose "bin" folder lies directly
  // below "/".
  if (folder == "/") return fail(std::string(kExtractPathFailure));
  return std::string(folder);
}

}  // namespace

Result<std::string> linux_install_location(std::string_view executable) {
  // The views taken below point into this string, so it must outlive them; replaceable copies the
  // one that is returned. Normalising is purely textual: "/opt/x/lib/../bin/app" becomes
  // "/opt/x/bin/app", and links stay unresolved until checked_install_root.
  const std::string normal = std::filesystem::path(executable).lexically_normal().string();
  const auto folder = parent_of(normal);
  if (!folder) return fail(std::string(kExtractPathFailure));
  // The whole last segment is compared: "/opt/x/bin/app" gives "/opt/x", while "/opt/cabin/app"
  // gives "/opt/cabin".
  if (final_segment(*folder) != "bin") return replaceable(*folder);
  const auto root = parent_of(*folder);
  if (!root) return fail(std::string(kExtractPathFailure));
  return replaceable(*root);
}

Result<std::string> macos_bundle_location(std::string_view executable) {
  const std::string normal = std::filesystem::path(executable).lexically_normal().string();
  const auto folder = parent_of(normal);
  if (!folder) return fail(std::string(kExtractPathFailure));
  if (folder->find("Contents/MacOS") == std::string_view::npos) return replaceable(*folder);
  const auto contents = parent_of(*folder);
  // A relative "Contents/MacOS/x" has "Contents" as its upper folder and nothing above that, so it
  // fails instead of yielding an empty bundle path.
  const auto bundle = contents ? parent_of(*contents) : std::nullopt;
  if (!bundle) return fail(std::string(kExtractPathFailure));
  return replaceable(*bundle);
}

}  // namespace lumenote::updater

namespace lumenote::updater {
namespace {

// `path` with every link resolved, or nothing when it does not exist.
std::optional<std::string> real_path(const std::string& path) {
  std::error_code error;
  const auto real = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return real.string();
}

// The marker's first line, when the marker is a regular file of sensible size (a link or a
// folder in its place does not count).
std::optional<std::string> marker_line(const std::string& root) {
  const std::string path = root + "/" + std::string(kInstallMarkerPath);
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO in the marker's place
  // from blocking it. The type and size are then read from the open descriptor, so they describe
  // the very file that is read.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 4096) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  const auto got = ::read(fd.get(), text.data(), text.size());
  if (got < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  // Without a line break find returns npos and the whole text counts. An empty file gives an empty
  // line, which does not match the marker name.
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::vector<std::string> shared_prefixes(std::span<const std::string> homes) {
  std::vector<std::string> prefixes = {"/", "/usr", "/usr/local", "/opt"};
  for (const auto& home : homes) {
    // A relative home would be resolved against the working folder later on, so it adds no prefix.
    if (home.empty() || home.front() != '/') continue;
    std::string normal = std::filesystem::path(home).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    prefixes.push_back(normal);
    prefixes.push_back((std::filesystem::path(normal) / ".local").string());
  }
  return prefixes;
}

std::vector<std::string> user_home_folders() {
  std::vector<std::string> homes;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') homes.emplace_back(home);
  // getpwuid_r with a buffer of our own: other threads may use the password database too.
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  const auto add_home_of = [&](uid_t uid) {
    // An unknown user is reported as return value 0 with a null `found`, so both are tested.
    // pw_dir points into `buffer`, which the next lookup overwrites; the text is therefore copied
    // into `homes` at once.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      homes.emplace_back(found->pw_dir);
    }
  };
  add_home_of(::geteuid());
  // Run by pkexec: the home of the user who asked counts too.
  if (const uid_t caller = calling_user(); caller != ::geteuid()) add_home_of(caller);
  return homes;
}

uid_t calling_user() {
  if (const char* asking = std::getenv("PKEXEC_UID"); asking != nullptr && *asking != '\0') {
    const std::string_view digits(asking);
    uid_t uid = 0;
    // For an unsigned type from_chars accepts no sign or leading space, and it stops at the first
    // non-digit. The test on `end` thus refuses "1000x", and a number too large for uid_t sets the
    // error; both fall back to the real user id.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
    if (error == std::errc() && end == digits.data() + digits.size()) return uid;
  }
  return ::getuid();
}

Result<std::string> checked_install_root(std::string_view root, std::span<const std::string> homes) {
  const auto real = real_path(std::string(root));
  if (!real) return fail(std::string(kExtractPathFailure));
  for (const auto& prefix : shared_prefixes(homes)) {
    const std::string normal = std::filesystem::path(prefix).lexically_normal().string();
    const auto real_prefix = real_path(normal);
    // Both spellings are compared because a prefix that does not exist has no real path. If
    // "/home" links to "/usr/home", the home "/home/u" is matched through its real form
    // "/usr/home/u".
    if (*real == normal || (real_prefix && *real == *real_prefix)) return fail(std::string(kExtractPathFailure));
  }
  const auto line = marker_line(*real);
  if (!line || *line != kInstallMarkerName) return fail(std::string(kExtractPathFailure));
  return *real;
}

Result<std::string> linux_update_root(std::string_view executable, std::span<const std::string> homes) {
  auto root = linux_install_location(executable);
  if (!root) return root;
  return checked_install_root(*root, homes);
}

bool installed_by_dpkg(std::string_view executable, std::string_view package, std::span<const std::string> dpkg_query) {
  std::vector<std::string> command(dpkg_query.begin(), dpkg_query.end());
  command.insert(command.end(), {"-L", std::string(package)});
  static const Environment kQueryEnvironment({"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"});
  constexpr std::size_t kMaxAnswer = 1024 * 1024;
  const auto answer = run_and_read(command, kQueryEnvironment, kMaxAnswer);
  if (!answer || answer->status != 0) return false;
  const auto real = real_path(std::string(executable));
  std::string_view rest = answer->output;
  while (!rest.empty()) {
    // The last line may lack its line break: find then gives npos, which min turns into the
    // remaining length. For "a\nb" the second round has end 1 and removes min(2, 1) bytes, which
    // ends the loop.
    const auto end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    // Whole lines are compared, so "/usr/bin/app-helper" does not count as "/usr/bin/app".
    if (line == executable || (real && line == *real)) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

PackageOwnership::PackageOwnership(std::string executable, std::string package, std::vector<std::string> dpkg_query)
    : executable_(std::move(executable)), package_(std::move(package)), dpkg_query_(std::move(dpkg_query)) {}

bool PackageOwnership::installed_by_dpkg() const {
  // The `updater::` prefix is needed because the member of the same name hides the free function.
  // call_once also makes the write to installed_ visible to each thread that returns from it, so
  // the read below needs no lock; if the query throws, the next call asks again.
  std::call_once(asked_, [this] { installed_ = updater::installed_by_dpkg(executable_, package_, dpkg_query_); });
  return installed_;
}

}  // namespace lumenote::updater
