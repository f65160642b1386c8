#include "core/updater/install.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/child_process.h"
#include "core/base/file_tree.h"
#include "core/base/unique_fd.h"

namespace lumenote::updater {
namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::strerror(error); }

bool lexists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Result<void> write_owner_file(const fs::path& backup_dir, const fs::path& installed) {
  std::ofstream owner(backup_dir / kBackupOwnerFileName, std::ios::binary | std::ios::trunc);
  owner << installed.native();
  owner.flush();
  if (!owner) return fail("cannot write " + (backup_dir / kBackupOwnerFileName).string());
  return {};
}

std::string read_owner_file(const fs::path& backup_dir) {
  std::ifstream owner(backup_dir / kBackupOwnerFileName, std::ios::binary);
  std::string text;
  std::getline(owner, text, '\0');
  return text;
}

fs::path normal_absolute(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  absolute = absolute.lexically_normal();
  if (absolute.has_filename() || absolute == absolute.root_path()) return absolute;
  return absolute.parent_path();  // "…/app/" and "…/app" name the same folder
}

// Flushes a file system to disk, so that a power cut right after a rename cannot leave the
// renamed tree with files whose contents never made it to the disk.
void sync_file_system_of(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::syncfs(fd.get());
}

void sync_folder(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

bool has_prefixed_name(const std::string& name, std::string_view prefix) {
  return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

// Gives every file, link and folder of a tree `owner`, links themselves rather than their targets.
Result<void> give_tree_to(const fs::path& root, const FileOwner& owner) {
  if (::lchown(root.c_str(), owner.uid, owner.gid) != 0) return fail(root.string() + ": " + system_text(errno));
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (::lchown(it->path().c_str(), owner.uid, owner.gid) != 0) {
      return fail(it->path().string() + ": " + system_text(errno));
    }
  }
  if (error) return fail(root.string() + ": " + error.message());
  return {};
}

}  // namespace

LockedFolder::LockedFolder(fs::path path, int fd) noexcept : path_(std::move(path)), fd_(fd) {}

LockedFolder::LockedFolder(LockedFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

LockedFolder& LockedFolder::operator=(LockedFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockedFolder::~LockedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<LockedFolder> make_locked_folder(const fs::path& root, std::string_view prefix) {
  std::string name = (root / prefix).native() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return fail(system_text(errno));
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int open_error = errno;
    ::rmdir(name.c_str());
    return fail(system_text(open_error));
  }
  // Nobody else should know the fresh name yet; if the lock is taken all the same, another
  // process's recovery could not tell this folder is in use, so it is not used.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lock_error = errno;
    ::close(fd);
    ::rmdir(name.c_str());
    return fail("cannot lock " + name + ": " + system_text(lock_error));
  }
  return LockedFolder(fs::path(name), fd);
}

fs::path update_temp_root(const fs::path& installed) { return normal_absolute(installed).parent_path(); }

Result<InstallRights> install_rights(const fs::path& installed) {
  const fs::path folder = normal_absolute(installed);
  const fs::path parent = folder.parent_path();
  struct stat folder_info {}, parent_info{};
  if (::lstat(folder.c_str(), &folder_info) != 0) return fail(folder.string() + ": " + system_text(errno));
  if (::stat(parent.c_str(), &parent_info) != 0) return fail(parent.string() + ": " + system_text(errno));
  bool allowed = true;
  for (const auto* path : {&parent, &folder}) {
    if (::faccessat(AT_FDCWD, path->c_str(), W_OK | X_OK, AT_EACCESS) == 0) continue;
    if (errno == EROFS) return fail(path->string() + ": " + system_text(EROFS));
    if (errno != EACCES && errno != EPERM) return fail(path->string() + ": " + system_text(errno));
    allowed = false;
  }
  // In a sticky folder (/tmp, a shared /opt) only the owners may rename an entry.
  const uid_t self = ::geteuid();
  if ((parent_info.st_mode & S_ISVTX) != 0 && self != 0 && folder_info.st_uid != self &&
      parent_info.st_uid != self) {
    allowed = false;
  }
  return allowed ? InstallRights::kUser : InstallRights::kAdministrator;
}

std::vector<fs::path> update_temp_roots(const fs::path& installed) {
  std::vector<fs::path> roots{normal_absolute(installed).parent_path()};
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) temp = "/tmp";
  temp = normal_absolute(temp);
  if (temp != roots.front()) roots.push_back(temp);
  return roots;
}

Result<void, ReplaceError> replace_installed(const fs::path& installed, const fs::path& extracted,
                                             const fs::path& backup_dir, StepHook* hook, SwapMethod method) {
  const auto failed = [&](std::string message) {
    remove_tree(backup_dir);
    return fail(ReplaceError{ReplaceError::Kind::kFailed, std::move(message)});
  };
  if (method == SwapMethod::kExchange) {
    if (::syscall(SYS_renameat2, AT_FDCWD, extracted.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
      sync_folder(normal_absolute(installed).parent_path());
      if (hook != nullptr) hook->at(Step::kExchanged);
      // `extracted` now holds the old app; recovery removes it too if this process dies here.
      remove_tree(extracted);
      remove_tree(backup_dir);
      if (hook != nullptr) hook->at(Step::kCleanedUp);
      return {};
    }
    // A file system that cannot exchange (EINVAL) gets the move-aside order; any other fault
    // (nothing installed, another file system) fails its first rename there the same way.
  }
  if (auto written = write_owner_file(backup_dir, normal_absolute(installed)); !written) {
    return failed(written.error());
  }
  if (hook != nullptr) hook->at(Step::kBackupPrepared);

  const fs::path aside = backup_dir / kBackupAppName;
  if (::rename(installed.c_str(), aside.c_str()) != 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      remove_tree(backup_dir);
      return fail(ReplaceError{ReplaceError::Kind::kNeedsAdministrator, system_text(error)});
    }
    return failed(system_text(error));
  }
  if (hook != nullptr) hook->at(Step::kMovedAside);

  if (::rename(extracted.c_str(), installed.c_str()) != 0) {
    const int error = errno;
    if (::rename(aside.c_str(), installed.c_str()) != 0) {
      // The backup folder stays: recover_interrupted_install puts the app back from it.
      return fail(
          ReplaceError{ReplaceError::Kind::kFailed,
                       system_text(error) + "; moving the app back failed too: " + system_text(errno)});
    }
    return failed(system_text(error));
  }
  sync_folder(normal_absolute(installed).parent_path());
  if (hook != nullptr) hook->at(Step::kMovedIntoPlace);

  remove_tree(backup_dir);
  if (hook != nullptr) hook->at(Step::kCleanedUp);
  return {};
}

Result<void> recover_interrupted_install(const fs::path& installed, std::span<const fs::path> temp_roots) {
  const fs::path owner = normal_absolute(installed);
  std::string restore_error;
  for (const auto& root : temp_roots) {
    std::error_code error;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      candidates.push_back(it->path());
    }
    // Restore before removing, whatever order the folder lists them in.
    std::sort(candidates.begin(), candidates.end());
    for (const auto& candidate : candidates) {
      const std::string name = candidate.filename().native();
      const bool backup = has_prefixed_name(name, kBackupFolderPrefix);
      if (!backup && !has_prefixed_name(name, kExtractFolderPrefix)) continue;
      const UniqueFd fd(::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat info {};
      if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) continue;
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running install holds it
      if (!backup) {
        remove_tree(candidate);
        continue;
      }
      const fs::path aside = candidate / kBackupAppName;
      const bool holds_app = lexists(aside);
      const std::string named = read_owner_file(candidate);
      if (named.empty()) {
        // Made but never used: without an owner file the app was never moved into it.
        if (!holds_app) remove_tree(candidate);
        continue;
      }
      if (fs::path(named) != owner) continue;
      if (holds_app && !lexists(owner)) {
        if (::rename(aside.c_str(), owner.c_str()) != 0) {
          restore_error = "cannot move the app back from " + aside.string() + ": " + system_text(errno);
          continue;
        }
        sync_folder(owner.parent_path());
      }
      remove_tree(candidate);
    }
  }
  if (!lexists(owner) && !restore_error.empty()) return fail(restore_error);
  return {};
}

void touch_path(const fs::path& path) {
  static_cast<void>(run_and_wait({"/usr/bin/touch", "--", path.native()}));
}

Result<void> install_update(std::span<const std::uint8_t> gzip_tar, const fs::path& installed,
                            const InstallOptions& options) {
  if (options.stop.stop_requested()) return fail(std::string(kInstallCancelled));
  const auto rights = install_rights(installed);
  if (!rights) return fail(rights.error());
  if (*rights == InstallRights::kAdministrator) {
    if (!options.administrator) return fail(std::string(kNoRightToInstall));
    return options.administrator(gzip_tar);
  }

  const fs::path roots[] = {options.temp_root};
  if (auto recovered = recover_interrupted_install(installed, roots); !recovered) return recovered;

  auto extracted = make_locked_folder(options.temp_root, kExtractFolderPrefix);
  if (!extracted) return fail(extracted.error());
  if (auto unpacked = extract_update_archive(gzip_tar, extracted->path(), options.hook); !unpacked) {
    return unpacked;
  }
  if (options.owner) {
    if (auto owned = give_tree_to(extracted->path(), *options.owner); !owned) {
      remove_tree(extracted->path());
      return owned;
    }
  }
  sync_file_system_of(extracted->path());
  if (options.hook != nullptr) options.hook->at(Step::kUnpacked);
  if (options.stop.stop_requested()) {
    remove_tree(extracted->path());
    return fail(std::string(kInstallCancelled));
  }

  auto backup = make_locked_folder(options.temp_root, kBackupFolderPrefix);
  if (!backup) {
    remove_tree(extracted->path());
    return fail(backup.error());
  }
  auto replaced = replace_installed(installed, extracted->path(), backup->path(), options.hook, options.swap);
  if (!replaced) {
    remove_tree(extracted->path());
    return fail(replaced.error().message);
  }
  touch_path(installed);
  return {};
}

}  // namespace lumenote::updater
