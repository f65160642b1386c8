// Installing a downloaded update: unpacking its archive into a fresh folder
// (update_archive.h), then swapping that folder for the installed app so that a complete app,
// old or new, sits at the installed path whenever the process may die, or can be put back
// there by recover_interrupted_install at the next start.
//
// Whether this process may do the swap is decided before anything is written (install_rights),
// never from a failed rename's error number. Both temporary folders sit beside the installed
// one, on its file system, so every swap is a rename: with RENAME_EXCHANGE the new folder and
// the old one trade places in one step; where the file system cannot exchange, the old folder
// is moved aside into a backup folder first, and recovery puts it back if the process dies
// between the two renames. An install this process may not do goes to the administrator step
// (InstallOptions::administrator): the installed program itself, run as root, repeats the whole
// install (privileged_install.h).
//
// A folder the user owns inside a parent the user may not write (a folder of the user's in a
// root-owned /opt) cannot be renamed as a whole; its entries can. The new app is unpacked into
// a hidden swap folder inside it, and each top-level entry trades places with the installed one
// by RENAME_EXCHANGE (swap_inside), the program's own "bin" last, after a journal of what moves
// is on disk: recovery undoes a swap cut short before "bin" went in, and finishes one cut short
// after, so the tree agrees with the program that starts next.
//
// Every temporary folder is locked (flock) by the process using it, so recovery in another
// process leaves folders in use alone, and one that a dead process left behind is free to
// clean. A backup folder names the installed path it belongs to, so installs of different
// folders that share a parent never touch each other's backups.
//
// Threads: everything here blocks on the file system (and on child processes); call it off the
// UI thread, one install or recovery at a time per installed path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/base/result.h"
#include "core/updater/install_step.h"
#include "core/updater/update_archive.h"

namespace lumenote::updater {

inline constexpr std::string_view kBackupFolderPrefix = "lumenote-update-backup-";
inline constexpr std::string_view kExtractFolderPrefix = "lumenote-update-new-";
// Inside the installed folder, for a swap of its entries: the new app, and the journal.
inline constexpr std::string_view kSwapFolderPrefix = ".lumenote-update-swap-";
inline constexpr std::string_view kSwapAppName = "app";
inline constexpr std::string_view kSwapJournalName = "journal";
// Inside a backup folder: the app moved aside, and a text file naming the installed path.
inline constexpr std::string_view kBackupAppName = "current_app";
inline constexpr std::string_view kBackupOwnerFileName = "installed_path";
// Any failure on the administrator path ends in this one message.
inline constexpr std::string_view kAdminReplaceFailure = "Failed to move the new app into place";
inline constexpr std::string_view kDefaultAdminProgram = "/usr/bin/pkexec";
// The client is ending: no install starts, and one not yet swapped in stops.
inline constexpr std::string_view kInstallCancelled = "The update was not installed: the client is closing";
// The installed folder cannot be changed by this user and there is no administrator step.
inline constexpr std::string_view kNoRightToInstall =
    "The installed app cannot be changed by this user, and no administrator can be asked";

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

// Where an install's temporary folders go: the installed folder's parent, so that every swap
// is a rename within one file system.
[[nodiscard]] std::filesystem::path update_temp_root(const std::filesystem::path& installed);
// Every folder recovery looks in: the parent, and the system's temporary folder, where earlier
// releases put their folders when the parent was not writable.
[[nodiscard]] std::vector<std::filesystem::path> update_temp_roots(const std::filesystem::path& installed);

enum class InstallRights {
  kUser,           // this process may create, rename and remove in the installed folder and its parent
  kInsideFolder,   // in the folder, which it owns, but not in its parent: swap_inside
  kAdministrator,  // neither: only the administrator step can install
};

// Decided from the folders' modes and owners for this process's effective ids (a sticky parent
// lets only the owners rename the installed folder). Fails with the system's text when a
// folder cannot be examined or its file system is read-only, which no administrator can change.
[[nodiscard]] Result<InstallRights> install_rights(const std::filesystem::path& installed);

// How the two folders trade places.
enum class SwapMethod {
  kExchange,   // renameat2 RENAME_EXCHANGE, falling back to kMoveAside where unsupported
  kMoveAside,  // old folder into the backup folder, new folder into place, backup removed
  kInside,     // swap_inside, whatever the rights (the tests' way to reach it as root)
};

struct ReplaceError {
  enum class Kind {
    kNeedsAdministrator,  // the app could not be moved aside for lack of rights (EACCES, EPERM)
    kFailed,              // anything else; the app is at the installed path as before
  };
  Kind kind = Kind::kFailed;
  std::string message;  // the system's text
};

// Swaps the installed folder for `extracted`. kExchange: one renameat2 RENAME_EXCHANGE, after
// which `extracted` holds the old app and is removed, as is the unused `backup_dir`. kMoveAside
// (and kExchange where the file system cannot exchange): writes the owner file into
// `backup_dir` (an existing folder, normally a LockedFolder made next to the installed folder),
// renames the app to backup_dir/current_app, renames `extracted` to `installed`, then removes
// `backup_dir`; if the second rename fails the app is renamed back. Both renames must stay on
// one file system; EXDEV fails cleanly. On failure `backup_dir` is removed whenever the app is
// back in place, and `extracted` is left to the caller.
Result<void, ReplaceError> replace_installed(const std::filesystem::path& installed,
                                             const std::filesystem::path& extracted,
                                             const std::filesystem::path& backup_dir,
                                             StepHook* hook = nullptr,
                                             SwapMethod method = SwapMethod::kExchange);

// Undoes what a dead install left behind in `temp_roots`: when nothing is at `installed`, moves
// the app back from a backup folder that names `installed`; then removes the backup folders of
// `installed` and all extraction folders that no running process holds. Swap folders inside
// `installed` are finished or undone by their journal, then removed. Folders of other
// users, other installed paths, or in use are left alone. Fails only when nothing is at
// `installed` and no backup could be put back there.
Result<void> recover_interrupted_install(const std::filesystem::path& installed,
                                         std::span<const std::filesystem::path> temp_roots);

// Runs /usr/bin/touch on `path` (new modification time, so desktops notice the new app), waits
// for it and ignores how it went.
void touch_path(const std::filesystem::path& path);

// The administrator step: installs the archive with administrator rights, in another process.
using AdministratorStep = std::function<Result<void>(std::span<const std::uint8_t> gzip_tar)>;

struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct InstallOptions {
  std::filesystem::path temp_root;  // normally update_temp_root(installed)
  AdministratorStep administrator;  // empty: an install this process may not do fails
  StepHook* hook = nullptr;
  SwapMethod swap = SwapMethod::kExchange;
  // Every unpacked file and folder gets this owner before the swap (the administrator step
  // gives the new app the installed folder's owner); nothing: the unpacking process's.
  std::optional<FileOwner> owner;
  // Once stop is requested no install starts, and one not yet swapped in stops and cleans up.
  std::stop_token stop;
};

// Trades the installed folder's top-level entries for those of `swap`/kSwapAppName, a folder
// made inside `installed`: a journal naming every entry that moves is written first; then the
// entries both have are exchanged, new ones moved in, old ones without a counterpart moved out
// into `swap`, and "bin" (or the last new entry) exchanged last. Afterwards `swap` holds the
// old entries and is removed. A failure undoes what was done; the message is the system's.
Result<void> swap_inside(const std::filesystem::path& installed, const std::filesystem::path& swap,
                         StepHook* hook = nullptr);

// The whole install: install_rights first; an install this process may not do goes to
// options.administrator as a whole. Otherwise recovery of an earlier interrupted one in
// options.temp_root, extraction into a fresh folder there (then options.owner applied),
// replace_installed, then touch_path on success; for kInsideFolder rights the fresh folder is
// made inside the installed one and swap_inside replaces replace_installed, a failure of which
// gives kAdminReplaceFailure (the reason on standard error). Otherwise the error is the
// failing step's text.
Result<void> install_update(std::span<const std::uint8_t> gzip_tar, const std::filesystem::path& installed,
                            const InstallOptions& options);

}  // namespace lumenote::updater
