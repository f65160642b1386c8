// The administrator step of an install, for an installed folder this user may not change (the
// .deb's /opt/lumenote-desktop, a root-owned copy). The unprivileged client does not hand root
// a command to run: pkexec runs the installed, root-owned program itself in its apply-update
// mode, which reads the archive, verifies its signature again in its own memory against the
// compiled-in key, and installs it: unpacked beside the installed folder, given that folder's
// owner and group, swapped in like any install; or, for a copy the package manager installed,
// handed to dpkg.
//
// Whoever starts the apply-update mode chooses its arguments: any process of the user, after
// one password prompt that looks like a real update's. So the root side trusts none of them
// beyond what it checks itself: the signature must name a version newer than the program's own
// and one of this build's own platform keys (never a key from the arguments), and the archive
// path must lead to a regular file of the calling user in a folder only that user may write
// (root never opens a device, a FIFO or a link on the caller's word, and its messages do not
// tell whether a path exists). A process of the same user can change the archive file while
// the password prompt is up, but what root installs is only ever what it verified itself.
//
// Threads: blocks on child processes and the file system; call off the UI thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/updater/platform.h"
#include "core/updater/signed_release.h"

namespace lumenote::updater {

// The program's first argument in the apply-update mode, followed by the archive's path, the
// signature (the manifest's base64 value) and the version the page was offered. Arguments after
// these (earlier clients passed platform keys) are ignored.
inline constexpr std::string_view kApplyUpdateOption = "--apply-update";

// Every way the root side can fail to read the archive ends in this one message.
inline constexpr std::string_view kUnreadableArchive = "cannot read the update archive";
// An older release over an install only an administrator may change.
inline constexpr std::string_view kNoAdministratorDowngrade =
    "Only a newer release is installed with administrator rights: reinstall the app or use the "
    "package manager to go back to an older one";

// Fails unless `program` and every folder above it belong to root and no one else may write
// them (a sticky folder, such as /tmp, may be writable by all). A program that the user could
// change must never be run as root on the user's behalf.
[[nodiscard]] Result<void> check_protected_program(const std::filesystem::path& program);

struct PrivilegedRequest {
  std::filesystem::path admin_program;  // pkexec
  std::filesystem::path program;        // the installed program, run as root
  std::string signature;
  std::string version;            // the release being installed
  std::string installed_version;  // the running program's
  std::stop_token stop;           // ends a prompt still up (the admin program gets SIGTERM)
};

// The unprivileged side: refuses a release that is not newer than the installed one
// (kNoAdministratorDowngrade: the root side would refuse it after the prompt) and an
// unprotected program (kAdminReplaceFailure, the reason on standard error), writes the archive
// into a private folder in the system's temporary folder, runs
//   admin_program program --apply-update ARCHIVE SIGNATURE VERSION
// waits for it and removes the folder. A cancelled prompt, a refusal or a failed install gives
// kAdminReplaceFailure; a stop request gives kInstallCancelled.
[[nodiscard]] Result<void> run_privileged_install(std::span<const std::uint8_t> archive,
                                                  const PrivilegedRequest& request);

struct ApplySettings {
  std::string public_key;         // the compiled-in key, base64 of the key file
  bool test_key_allowed = false;  // whether this is a test build, which may trust the test key
  std::string installed_version;  // this program's own version
  std::string executable;         // this program's path, from /proc/self/exe
  uid_t caller = 0;               // the user who asked (calling_user(), platform.h)
  std::vector<std::string> homes;
  std::string package = "lumenote-desktop";
  // How the package manager is asked whether it installed this program (installed_by_dpkg,
  // platform.h). Tests point it at a scratch root or a stand-in.
  std::vector<std::string> dpkg_query = kDpkgQuery;
  // How a verified .deb is installed; its path is appended. Tests point it at a scratch root.
  std::vector<std::string> dpkg_install = {"/usr/bin/dpkg", "-i", "--"};
};

// The archive at `path` as the root side may read it: a regular file owned by `caller`, in a
// folder owned by `caller` that no one else may write, reached without following a link in
// either; opened without a controlling terminal and without waiting, never larger than
// kMaxArchiveBytes. Any failure is kUnreadableArchive and nothing more.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_callers_archive(const std::filesystem::path& path, uid_t caller);

// The root side, given the arguments after kApplyUpdateOption: refuses the published test key
// outside test builds, reads the archive (read_callers_archive), verifies it against
// settings.public_key as a release of the given version for this build's own platform keys
// (the bundle type "deb" when the package manager installed this program, else "portable"),
// refuses a version not newer than settings.installed_version, then installs: with the package
// manager when it installed this program (the verified bytes are written to a root-only folder
// first), otherwise into the install root of settings.executable (which must carry the marker),
// every file owned like that folder.
[[nodiscard]] Result<void> apply_update(std::span<const std::string> arguments, const ApplySettings& settings);

// Installs a verified .deb: written into a fresh private folder under `temp_root`, then
// `dpkg_install` with its path appended, waited for.
[[nodiscard]] Result<void> install_deb_package(std::span<const std::uint8_t> deb, const std::filesystem::path& temp_root,
                                               std::span<const std::string> dpkg_install);

}  // namespace lumenote::updater
