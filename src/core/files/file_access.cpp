#include "core/files/file_access.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

namespace lumenote::files {
namespace {

// A name that keeps changing under the open is given up on after this many tries.
constexpr int kAttempts = 4;
// Links followed from the name a replace was asked for to the file it replaces.
constexpr int kMaxReplaceLinks = 8;
// Room for the temporary name's dot and suffix within the file system's 255-byte names.
constexpr std::size_t kMaxTempStem = 200;

Unexpected<FileError> forbidden() { return fail(FileError{FileError::Kind::forbidden, 0}); }
Unexpected<FileError> system_failure(int code) { return fail(FileError{FileError::Kind::system, code}); }

// What an errno of the resolver or of an open means for the page.
Unexpected<FileError> refusal(int code) {
  switch (code) {
    case EXDEV:   // a path or link leading out of the folder
    case ELOOP:   // a link where none may be followed
    case EISDIR:  // a folder
    case ENXIO:   // a FIFO without reader, a socket
      return forbidden();
    default:
      return system_failure(code);
  }
}

bool is_missing(const FileError& error) { return error.kind == FileError::Kind::system && error.code == ENOENT; }

// Whether writes keep to plain data: below a granted folder a script or a hidden name (a
// repository's ".git" holds hooks, and a config naming commands that run by themselves) would
// plant code the user never looked at. A file the user chose is the user's pick, as it is.
bool guarded(const Grant& grant) { return !grant.chosen_file; }

bool is_executable(const struct stat& status) { return (status.st_mode & 0111) != 0; }

// The permission bits asked for a new file, before the umask.
mode_t new_file_mode(const Grant& grant, const WriteMode& mode) {
  return mode.mode & (guarded(grant) ? 0666 : 0777);
}

// Only regular files; to write below a granted folder, only files with no other name (a hard
// link's other names may lie anywhere on the file system) that nothing runs.
Result<struct stat, FileError> checked_file(int fd, bool guarded_write) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return system_failure(errno);
  if (!S_ISREG(status.st_mode)) return forbidden();
  if (guarded_write && (status.st_nlink > 1 || is_executable(status))) return forbidden();
  return status;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Back to blocking I/O once the descriptor is known to be a regular file.
Result<void, FileError> clear_nonblock(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_failure(errno);
  return {};
}

// Opens an existing regular file. The type is read from an O_PATH descriptor first, so a device
// is never opened for real; the real descriptor is then checked to be the same file.
Result<UniqueFd, FileError> open_regular(const Grant& grant, int access, bool writing) {
  const bool follow = !grant.chosen_file;
  const bool guarded_write = writing && guarded(grant);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto probe = open_beneath(grant.folder->get(), grant.below, {O_PATH, 0, follow, guarded_write}, grant.resolver);
    if (!probe) return refusal(probe.error());
    auto probed = checked_file(probe->get(), guarded_write);
    if (!probed) return fail(probed.error());
    auto opened = open_beneath(grant.folder->get(), grant.below,
                               {access | O_NONBLOCK | O_NOCTTY, 0, follow, guarded_write}, grant.resolver);
    if (!opened) {
      if (opened.error() == ENOENT) continue;  // gone since the probe
      return refusal(opened.error());
    }
    auto status = checked_file(opened->get(), guarded_write);
    if (!status) return fail(status.error());
    if (!same_file(*probed, *status)) continue;  // swapped since the probe
    if (auto blocking = clear_nonblock(opened->get()); !blocking) return fail(blocking.error());
    return std::move(opened).value();
  }
  return forbidden();
}

std::string temp_name(std::string_view name) {
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    for (auto& byte : random) byte = static_cast<unsigned char>(std::rand());
  }
  std::string temp = "." + std::string(name.substr(0, kMaxTempStem)) + ".";
  for (const auto byte : random) temp += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return temp;
}

// A link's target text, read from the link's own O_PATH descriptor: the very link examined.
Result<std::string, int> link_text(int link) {
  std::string text(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(link, "", text.data(), text.size());
  if (length < 0) return fail(errno);
  if (static_cast<std::size_t>(length) >= text.size()) return fail(ENAMETOOLONG);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Where a replace puts its bytes: a name in a folder, and what that name holds now.
struct ReplaceTarget {
  UniqueFd parent;  // O_PATH
  std::string name;
  std::optional<struct stat> existing;  // a regular file the page may replace; none: a new file
};

// Below a granted folder a link to a file inside it is followed, each step beneath the folder,
// so that its final target is replaced whole while the link stays a link: written through in
// place, a full disk or an ended process would leave the target half old, half new. Each step
// walks the whole path again, the link texts met so far included, so none leads past a hidden
// name.
Result<ReplaceTarget, FileError> replace_target(const Grant& grant, const WriteMode& mode) {
  const bool no_hidden = guarded(grant);
  std::string path = grant.below;
  for (int links = 0;; ++links) {
    const auto slash = path.rfind('/');
    const std::string parent_path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A link's text may end in a folder's name ("..", "x/"); only files are replaced.
    if (name.empty() || name == "." || name == "..") return forbidden();
    auto parent = open_beneath(grant.folder->get(), parent_path, {O_PATH | O_DIRECTORY, 0, true, no_hidden},
                               grant.resolver);
    if (!parent) return refusal(parent.error());
    // From here on the step names one entry of `parent`: nothing can lead elsewhere.
    auto existing = open_beneath(parent->get(), name, {O_PATH, 0, false, no_hidden}, grant.resolver);
    if (!existing) {
      if (existing.error() != ENOENT) return refusal(existing.error());
      if (links > 0) return forbidden();  // nothing is created through a link
      if (!mode.create && !mode.create_new) return system_failure(ENOENT);
      return ReplaceTarget{std::move(parent).value(), std::move(name), std::nullopt};
    }
    struct stat status {};
    if (::fstat(existing->get(), &status) != 0) return system_failure(errno);
    if (mode.create_new) return system_failure(EEXIST);
    if (S_ISLNK(status.st_mode)) {
      if (grant.chosen_file || links == kMaxReplaceLinks) return forbidden();
      auto text = link_text(existing->get());
      if (!text) return system_failure(text.error());
      if (text->empty() || text->front() == '/') return forbidden();
      // Relative to the link's folder, which lies at `parent_path` below the granted one.
      path = parent_path.empty() ? *text : parent_path + "/" + *text;
      continue;
    }
    if (!S_ISREG(status.st_mode)) return forbidden();
    if (guarded(grant) && (status.st_nlink > 1 || is_executable(status))) return forbidden();
    return ReplaceTarget{std::move(parent).value(), std::move(name), status};
  }
}

}  // namespace

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

Result<UniqueFd, FileError> open_for_writing(const Grant& grant, const WriteMode& mode) {
  if (grant.below.empty()) return forbidden();  // the granted folder itself
  const int access = O_WRONLY | (mode.append ? O_APPEND : 0);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!mode.create_new) {
      auto existing = open_regular(grant, access, true);
      if (existing) {
        // Truncated only now that it is known to be a file the page may write.
        if (mode.truncate && ::ftruncate(existing->get(), 0) != 0) return system_failure(errno);
        return existing;
      }
      if (!is_missing(existing.error()) || !mode.create) return fail(existing.error());
    }
    // O_EXCL: a new file or nothing; a link in the name's place is never followed.
    auto created = open_beneath(grant.folder->get(), grant.below,
                                {access | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY, new_file_mode(grant, mode), false,
                                 guarded(grant)},
                                grant.resolver);
    if (created) {
      if (auto blocking = clear_nonblock(created->get()); !blocking) return fail(blocking.error());
      return std::move(created).value();
    }
    // Taken since the look: a file made meanwhile is opened on the next round; a link that
    // leads nowhere stays in the way and ends in a refusal.
    if (created.error() == EEXIST && !mode.create_new) continue;
    return refusal(created.error());
  }
  return forbidden();
}

Result<OpenedForReading, FileError> open_for_reading(const Grant& grant) {
  if (grant.below.empty() && !grant.chosen_file) return forbidden();
  auto opened = open_regular(grant, O_RDONLY, false);
  if (!opened) return fail(opened.error());
  struct stat status {};
  if (::fstat(opened->get(), &status) != 0) return system_failure(errno);
  return OpenedForReading{std::move(opened).value(), static_cast<std::uint64_t>(status.st_size)};
}

Result<void, FileError> replace_file(const Grant& grant, std::span<const std::uint8_t> bytes,
                                     const WriteMode& mode, ReplaceHook* hook) {
  if (grant.below.empty()) return forbidden();
  auto target = replace_target(grant, mode);
  if (!target) return fail(target.error());
  const auto& [parent, name, existing] = *target;

  // The old file's permissions without set-user-ID, set-group-ID and sticky bits: the new
  // content was not what they were granted for. A new file the user chose gets the mode as
  // asked; a new one below a granted folder is made with its mode, so the umask applies as for
  // any file the page creates there.
  std::optional<mode_t> permissions;
  if (existing) {
    permissions = existing->st_mode & 0777;
  } else if (!guarded(grant)) {
    permissions = mode.mode & 0777;
  }
  const mode_t created = permissions ? 0600 : new_file_mode(grant, mode);
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = temp_name(name);
    fd = UniqueFd(::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, created));
    if (!fd && errno != EEXIST) return system_failure(errno);
  }
  if (!fd) return system_failure(EEXIST);
  const auto reached = [hook](ReplaceStep step) {
    if (hook != nullptr) hook->at(step);
    return true;
  };
  const bool written = reached(ReplaceStep::kTempCreated) &&
                       (!permissions || ::fchmod(fd.get(), *permissions) == 0) && write_all(fd.get(), bytes) &&
                       reached(ReplaceStep::kWritten) && ::fsync(fd.get()) == 0 && reached(ReplaceStep::kSynced);
  int error = errno;
  fd.reset();
  if (written) {
    // A file that appeared since the look is not replaced when only a new one was asked for.
    const unsigned flags = mode.create_new ? RENAME_NOREPLACE : 0;
    if (::renameat2(parent.get(), temp.c_str(), parent.get(), name.c_str(), flags) == 0) {
      reached(ReplaceStep::kRenamed);
      return {};
    }
    error = errno;
  }
  ::unlinkat(parent.get(), temp.c_str(), 0);
  return system_failure(error);
}

}  // namespace lumenote::files
