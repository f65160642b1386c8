// Installing a downloaded update: unpacking its gzip + tar archive into a fresh folder without
// letting any entry land outside it, then swapping that folder for the installed app so that a
// complete app, old or new, sits at the installed path whenever the process may die, or can be
// put back there by recover_interrupted_install at the next start.
//
// Where the temporary folders go: next to the installed folder (in its parent) when that
// parent is writable, otherwise in the system's temporary folder (update_temp_root). Both
// swaps are rename() calls, which only work within one file system; /opt and a tmpfs /tmp are
// usually different ones, so folders in /tmp would make every such install fail with EXDEV,
// while a sibling folder is on the installed folder's own file system unless that folder is a
// mount point. A parent that is not writable means the administrator path anyway
// (run_admin_replacement), whose mv copies across file systems when it has to.
//
// Every temporary folder is locked (flock) by the process using it, so recovery in another
// process leaves folders in use alone, and one that a dead process left behind is free to
// clean. A backup folder names the installed path it belongs to, so installs of different
// folders that share a temporary root never touch each other's backups.
//
// Threads: everything here blocks on the file system (and on child processes); call it off the
// UI thread, one install or recovery at a time per installed path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumenote::updater {

inline constexpr std::string_view kBackupFolderPrefix = "lumenote-update-backup-";
inline constexpr std::string_view kExtractFolderPrefix = "lumenote-update-new-";
// Inside a backup folder: the app moved aside, and a text file naming the installed path.
inline constexpr std::string_view kBackupAppName = "current_app";
inline constexpr std::string_view kBackupOwnerFileName = "installed_path";
// Any failure on the administrator path ends in this one message.
inline constexpr std::string_view kAdminReplaceFailure = "Failed to move the new app into place";
inline constexpr std::string_view kDefaultAdminProgram = "/usr/bin/pkexec";
// The archive is handed to the reader in pieces of this size, straight out of the caller's
// bytes (no copy).
inline constexpr std::size_t kArchiveReadPieceSize = 32 * 1024;

// The moments between the steps of an install, in order.
enum class Step {
  kEntryUnpacked,   // one more archive entry is on disk (once per entry)
  kUnpacked,        // the update is complete in its extraction folder
  kBackupPrepared,  // the backup folder names its installed path; the app is still in place
  kMovedAside,      // the app is in the backup folder; nothing is at the installed path
  kMovedIntoPlace,  // the update is at the installed path; the old app is still in the backup
  kCleanedUp,       // the backup folder is gone
};

// Lets a test act (end the process) between steps; production passes nullptr.
class StepHook {
 public:
  virtual ~StepHook() = default;
  virtual void at(Step step) = 0;
};

// Unpacks a gzip-compressed tar archive into `into` (created if missing). Each entry's path
// loses its first component, the archive's single top-level folder, whatever its name; the
// entry of that folder itself applies to `into`. Directories, regular files and symbolic links
// are restored with their permission bits minus setuid, setgid and sticky, and with their
// modification times; never with owners, ACLs or extended attributes. Existing files are
// overwritten. A symbolic link's target is stored as it is, and nothing is ever written through
// a link. A hard link is restored only when it points at a regular file that this archive put
// inside `into` before it.
// Refused, failing the whole extraction: another compression or format, an archive without
// entries, entries under more than one top-level folder, an absolute path, a ".." component,
// a path through a symbolic link, a top-level entry that is not a folder, devices, FIFOs and
// sockets. On any failure `into` is removed entirely and the error is the archive library's
// or the system's text (or one naming the refused entry).
Result<void> extract_update_archive(std::span<const std::uint8_t> gzip_tar, const std::filesystem::path& into,
                                    StepHook* hook = nullptr);

// A temporary folder "<root>/<prefix>XXXXXX" (6 random letters or digits, mode 0700), locked
// for as long as this object lives. Destruction unlocks; it never removes the folder, which
// may have become the installed app.
class LockedFolder {
 public:
  LockedFolder(std::filesystem::path path, int fd) noexcept;
  LockedFolder(LockedFolder&& other) noexcept;
  LockedFolder& operator=(LockedFolder&& other) noexcept;
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  ~LockedFolder();

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

[[nodiscard]] Result<LockedFolder> make_locked_folder(const std::filesystem::path& root,
                                                      std::string_view prefix);

// The installed folder's parent when this process may write there, the system's temporary
// folder otherwise.
[[nodiscard]] std::filesystem::path update_temp_root(const std::filesystem::path& installed);
// Every root update_temp_root may have picked, for recovery.
[[nodiscard]] std::vector<std::filesystem::path> update_temp_roots(const std::filesystem::path& installed);

struct ReplaceError {
  enum class Kind {
    kNeedsAdministrator,  // the app could not be moved aside for lack of rights (EACCES, EPERM)
    kFailed,              // anything else; the app is at the installed path as before
  };
  Kind kind = Kind::kFailed;
  std::string message;  // the system's text
};

// Swaps the installed folder for `extracted`: writes the owner file into `backup_dir` (an
// existing folder, normally a LockedFolder made next to the installed folder), renames the app
// to backup_dir/current_app, renames `extracted` to `installed`, then removes `backup_dir`.
// If the second rename fails the app is renamed back. Both renames must stay on one file
// system; EXDEV fails cleanly. On failure `backup_dir` is removed whenever the app is back in
// place, and `extracted` is left to the caller.
Result<void, ReplaceError> replace_installed(const std::filesystem::path& installed,
                                             const std::filesystem::path& extracted,
                                             const std::filesystem::path& backup_dir,
                                             StepHook* hook = nullptr);

// Undoes what a dead install left behind in `temp_roots`: when nothing is at `installed`, moves
// the app back from a backup folder that names `installed`; then removes the backup folders of
// `installed` and all extraction folders that no running process holds. Folders of other
// users, other installed paths, or in use are left alone. Fails only when nothing is at
// `installed` and no backup could be put back there.
Result<void> recover_interrupted_install(const std::filesystem::path& installed,
                                         std::span<const std::filesystem::path> temp_roots);

// Runs /usr/bin/touch on `path` (new modification time, so desktops notice the new app), waits
// for it and ignores how it went.
void touch_path(const std::filesystem::path& path);

// The replacement with administrator rights: `admin_program` (pkexec) runs
// /bin/sh -c '<admin_replace_command(installed, extracted, backup)>'. `backup` is the path the
// app is moved to and must not exist yet. Any failure (cannot start, cancelled prompt,
// non-zero exit) removes the extraction folder and gives kAdminReplaceFailure; the command
// itself keeps or puts back the app.
Result<void> run_admin_replacement(
    const std::filesystem::path& installed, const std::filesystem::path& extracted,
    const std::filesystem::path& backup,
    const std::filesystem::path& admin_program = std::filesystem::path(kDefaultAdminProgram));

struct InstallOptions {
  std::filesystem::path temp_root;      // normally update_temp_root(installed)
  std::filesystem::path admin_program;  // empty: no administrator path
  StepHook* hook = nullptr;
};

// The whole install: recovery of an earlier interrupted one in options.temp_root, extraction
// into a fresh folder there, replace_installed (or, when that needs administrator rights and
// an admin program is given, run_admin_replacement), then touch_path on success. The error is
// the failing step's text.
Result<void> install_update(std::span<const std::uint8_t> gzip_tar, const std::filesystem::path& installed,
                            const InstallOptions& options);

}  // namespace lumenote::updater
