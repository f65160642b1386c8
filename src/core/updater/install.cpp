#include "core/updater/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/child_process.h"
#include "core/base/file_tree.h"
#include "core/base/unique_fd.h"
#include "core/files/file_access.h"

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

UniqueFd open_folder(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in a folder, sorted; nothing (errno set) when it cannot be listed.
std::optional<std::vector<std::string>> entry_names(int folder) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<ino_t> inode_of(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info.st_ino;
}

// One entry of a swap inside the installed folder: a new one going in (exchanged with the
// installed entry of its name, or moved in where there is none), or an old one without a
// counterpart going out. `inode` tells afterwards whether the move took place.
struct SwapMove {
  bool incoming = false;
  ino_t inode = 0;
  std::string name;
};

// The journal, records separated by NUL (no name holds one): "i/<inode>/<name>" or
// "o/<inode>/<name>" (no name holds "/" either), in the order they are carried out. Written
// whole under another name and renamed, so it is complete or absent.
Result<void> write_journal(int swap, const std::vector<SwapMove>& moves) {
  std::string text;
  for (const auto& move : moves) {
    text += std::string(move.incoming ? "i/" : "o/") + std::to_string(move.inode) + "/" + move.name;
    text += '\0';
  }
  const std::string temp = std::string(kSwapJournalName) + ".new";
  const UniqueFd fd(::openat(swap, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!fd.valid() || !files::write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 ||
      ::renameat(swap, temp.c_str(), swap, std::string(kSwapJournalName).c_str()) != 0 || ::fsync(swap) != 0) {
    return fail(system_text(errno));
  }
  return {};
}

std::optional<std::vector<SwapMove>> read_journal(int swap) {
  const UniqueFd fd(::openat(swap, std::string(kSwapJournalName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::vector<SwapMove> moves;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) return std::nullopt;
    const std::string_view record(text.data() + start, end - start);
    start = end + 1;
    const auto slash = record.find('/', 2);
    if (record.size() < 4 || (record[0] != 'i' && record[0] != 'o') || record[1] != '/' ||
        slash == std::string_view::npos) {
      return std::nullopt;
    }
    SwapMove move{record[0] == 'i', 0, std::string(record.substr(slash + 1))};
    const auto digits = record.substr(2, slash - 2);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), move.inode).ptr != digits.data() + digits.size() ||
        move.name.empty() || move.name.find('/') != std::string::npos) {
      return std::nullopt;
    }
    moves.push_back(std::move(move));
  }
  if (moves.empty() || !moves.back().incoming) return std::nullopt;
  return moves;
}

bool apply_move(int top, int inner, const SwapMove& move) {
  const char* name = move.name.c_str();
  if (!move.incoming) return ::renameat2(top, name, inner, name, RENAME_NOREPLACE) == 0;
  if (inode_of(top, move.name)) return ::renameat2(inner, name, top, name, RENAME_EXCHANGE) == 0;
  return ::renameat2(inner, name, top, name, RENAME_NOREPLACE) == 0;
}

// Puts back every move of `moves` that took place, last first; false when one could not be.
bool undo_moves(int top, int inner, const std::vector<SwapMove>& moves) {
  bool undone = true;
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    const char* name = move->name.c_str();
    if (move->incoming) {
      if (inode_of(top, move->name) != move->inode) continue;
      const bool back = inode_of(inner, move->name)
                            ? ::renameat2(top, name, inner, name, RENAME_EXCHANGE) == 0
                            : ::renameat2(top, name, inner, name, RENAME_NOREPLACE) == 0;
      undone = undone && back;
    } else if (inode_of(inner, move->name) == move->inode) {
      undone = ::renameat2(inner, name, top, name, RENAME_NOREPLACE) == 0 && undone;
    }
  }
  if (undone) ::fsync(top);
  return undone;
}

// A swap inside `installed` that a dead install left: finished when the program's folder (the
// last move) is in, undone otherwise; then removed. False when the undo was cut short.
bool recover_swap(const fs::path& installed, const fs::path& swap) {
  const UniqueFd top = open_folder(installed);
  const UniqueFd swap_fd = open_folder(swap);
  const UniqueFd inner = open_folder(swap / kSwapAppName);
  const auto moves = swap_fd.valid() ? read_journal(swap_fd.get()) : std::nullopt;
  if (moves && top.valid() && inner.valid()) {
    const bool finished = inode_of(top.get(), moves->back().name) == moves->back().inode;
    if (!finished && !undo_moves(top.get(), inner.get(), *moves)) return false;
  }
  // Without a journal nothing moved: the folder holds part of an update and nothing else.
  remove_tree(swap);
  return true;
}

// Every swap folder inside `installed` that no running install holds, recovered; false when one
// could not be undone (it stays for the next try).
bool recover_swaps(const fs::path& installed) {
  const UniqueFd top = open_folder(installed);
  const auto names = top.valid() ? entry_names(top.get()) : std::nullopt;
  if (!names) return true;  // nothing there to recover
  bool recovered = true;
  for (const auto& name : *names) {
    if (!has_prefixed_name(name, kSwapFolderPrefix)) continue;
    const UniqueFd fd(::openat(top.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running install holds it
    recovered = recover_swap(installed, installed / name) && recovered;
  }
  return recovered;
}

// Unpacks into `into`, gives it options.owner and forces it to disk; on a failure or a stop
// request `into` is gone.
Result<void> unpack_for_install(std::span<const std::uint8_t> gzip_tar, const fs::path& into,
                                const InstallOptions& options) {
  if (auto unpacked = extract_update_archive(gzip_tar, into, options.hook); !unpacked) return unpacked;
  if (options.owner) {
    if (auto owned = give_tree_to(into, *options.owner); !owned) {
      remove_tree(into);
      return owned;
    }
  }
  sync_file_system_of(into);
  if (options.hook != nullptr) options.hook->at(Step::kUnpacked);
  if (options.stop.stop_requested()) {
    remove_tree(into);
    return fail(std::string(kInstallCancelled));
  }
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
  bool parent_writable = true;
  bool folder_writable = true;
  for (auto [path, writable] : {std::pair{&parent, &parent_writable}, std::pair{&folder, &folder_writable}}) {
    if (::faccessat(AT_FDCWD, path->c_str(), W_OK | X_OK, AT_EACCESS) == 0) continue;
    if (errno == EROFS) return fail(path->string() + ": " + system_text(EROFS));
    if (errno != EACCES && errno != EPERM) return fail(path->string() + ": " + system_text(errno));
    *writable = false;
  }
  // In a sticky folder (/tmp, a shared /opt) only the owners may rename an entry.
  const uid_t self = ::geteuid();
  if ((parent_info.st_mode & S_ISVTX) != 0 && self != 0 && folder_info.st_uid != self &&
      parent_info.st_uid != self) {
    parent_writable = false;
  }
  if (parent_writable && folder_writable) return InstallRights::kUser;
  if (folder_writable && S_ISDIR(folder_info.st_mode) && folder_info.st_uid == self) return InstallRights::kInsideFolder;
  return InstallRights::kAdministrator;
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
  if (!recover_swaps(owner)) return fail("cannot undo an update cut short inside " + owner.string());
  return {};
}

void touch_path(const fs::path& path) {
  static_cast<void>(run_and_wait({"/usr/bin/touch", "--", path.native()}, start_environment()));
}

Result<void> swap_inside(const fs::path& installed, const fs::path& swap, StepHook* hook) {
  const UniqueFd top = open_folder(installed);
  const UniqueFd swap_fd = open_folder(swap);
  const UniqueFd inner = open_folder(swap / kSwapAppName);
  if (!top.valid() || !swap_fd.valid() || !inner.valid()) return fail(system_text(errno));
  auto fresh = entry_names(inner.get());
  auto present = entry_names(top.get());
  if (!fresh || !present) return fail(system_text(errno));
  if (fresh->empty()) return fail(std::string("the update holds nothing to install"));
  // The program's own folder goes last: until it is in, an undo gives the old app whole.
  if (const auto bin = std::find(fresh->begin(), fresh->end(), "bin"); bin != fresh->end()) {
    std::rotate(bin, bin + 1, fresh->end());
  }
  std::vector<SwapMove> moves;
  const auto plan = [&moves](int folder, bool incoming, const std::string& name) {
    const auto inode = inode_of(folder, name);
    if (inode) moves.push_back({incoming, *inode, name});
    return inode.has_value();
  };
  bool planned = true;
  for (std::size_t i = 0; i + 1 < fresh->size(); ++i) planned = planned && plan(inner.get(), true, (*fresh)[i]);
  for (const auto& name : *present) {
    if (name.starts_with(kSwapFolderPrefix) || std::find(fresh->begin(), fresh->end(), name) != fresh->end()) continue;
    planned = planned && plan(top.get(), false, name);
  }
  planned = planned && plan(inner.get(), true, fresh->back());
  if (!planned) return fail(system_text(errno));
  if (auto written = write_journal(swap_fd.get(), moves); !written) return written;

  for (const auto& move : moves) {
    if (!apply_move(top.get(), inner.get(), move)) {
      const int error = errno;
      // Put back what moved; should that fail too, the journal lets recovery finish the undo.
      if (undo_moves(top.get(), inner.get(), moves)) remove_tree(swap);
      return fail(system_text(error));
    }
    if (hook != nullptr) hook->at(Step::kEntrySwapped);
  }
  ::fsync(top.get());
  remove_tree(swap);
  if (hook != nullptr) hook->at(Step::kCleanedUp);
  return {};
}

namespace {

// The install of a folder the user owns in a parent the user may not write.
Result<void> install_inside(std::span<const std::uint8_t> gzip_tar, const fs::path& installed,
                            const InstallOptions& options) {
  if (!recover_swaps(installed)) return fail("cannot undo an update cut short inside " + installed.string());
  auto swap = make_locked_folder(installed, kSwapFolderPrefix);
  if (!swap) return fail(swap.error());
  if (auto unpacked = unpack_for_install(gzip_tar, swap->path() / kSwapAppName, options); !unpacked) {
    remove_tree(swap->path());
    return unpacked;
  }
  if (auto swapped = swap_inside(installed, swap->path(), options.hook); !swapped) {
    // Whatever the failure left (a journal, an unpacked app) goes, once what moved is back.
    static_cast<void>(recover_swap(installed, swap->path()));
    // The page learns only that the step failed, as from the administrator step it stands in for.
    std::fprintf(stderr, "lumenote: the update could not be put in place inside %s: %s\n", installed.c_str(),
                 swapped.error().c_str());
    return fail(std::string(kAdminReplaceFailure));
  }
  touch_path(installed);
  return {};
}

}  // namespace

Result<void> install_update(std::span<const std::uint8_t> gzip_tar, const fs::path& installed,
                            const InstallOptions& options) {
  if (options.stop.stop_requested()) return fail(std::string(kInstallCancelled));
  const auto rights = install_rights(installed);
  if (!rights) return fail(rights.error());
  if (*rights == InstallRights::kAdministrator) {
    if (!options.administrator) return fail(std::string(kNoRightToInstall));
    return options.administrator(gzip_tar);
  }
  if (*rights == InstallRights::kInsideFolder || options.swap == SwapMethod::kInside) {
    return install_inside(gzip_tar, installed, options);
  }

  const fs::path roots[] = {options.temp_root};
  if (auto recovered = recover_interrupted_install(installed, roots); !recovered) return recovered;

  auto extracted = make_locked_folder(options.temp_root, kExtractFolderPrefix);
  if (!extracted) return fail(extracted.error());
  if (auto unpacked = unpack_for_install(gzip_tar, extracted->path(), options); !unpacked) return unpacked;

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
