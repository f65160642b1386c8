// The administrator step of an install, for an installed folder this user may not change (the
// .deb's /opt/lumenote-desktop, a root-owned copy). The unprivileged client does not hand root
// a command to run: pkexec runs the installed, root-owned program itself in its apply-update
// mode, which reads the archive, verifies its signature again in its own memory against the
// compiled-in key and the release it was offered as, and installs it: unpacked beside the
// installed folder, given that folder's owner and group, swapped in like any install; or, for a
// copy the package manager installed, handed to dpkg. A process of the same user can change
// the archive file while the password prompt is up, but what root installs is only ever what
// it verified itself.
//
// Threads: blocks on child processes and the file system; call off the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/updater/signed_release.h"

namespace lumenote::updater {

// The program's first argument in the apply-update mode, followed by the archive's path, the
// signature (the manifest's base64 value), the version and one or more platform keys.
inline constexpr std::string_view kApplyUpdateOption = "--apply-update";

// Fails unless `program` and every folder above it belong to root and no one else may write
// them (a sticky folder, such as /tmp, may be writable by all). A program that the user could
// change must never be run as root on the user's behalf.
[[nodiscard]] Result<void> check_protected_program(const std::filesystem::path& program);

struct PrivilegedRequest {
  std::filesystem::path admin_program;  // pkexec
  std::filesystem::path program;        // the installed program, run as root
  std::string signature;
  ReleaseIdentity release;
  std::stop_token stop;  // ends a prompt still up (the admin program gets SIGTERM)
};

// The unprivileged side: refuses an unprotected program (check_protected_program's message),
// writes the archive into a private folder in the system's temporary folder, runs
//   admin_program program --apply-update ARCHIVE SIGNATURE VERSION PLATFORM...
// waits for it and removes the folder. A cancelled prompt, a refusal or a failed install gives
// kAdminReplaceFailure; a stop request gives kInstallCancelled.
[[nodiscard]] Result<void> run_privileged_install(std::span<const std::uint8_t> archive,
                                                  const PrivilegedRequest& request);

struct ApplySettings {
  std::string public_key;  // the compiled-in key, base64 of the key file
  std::string executable;  // this program's path, from /proc/self/exe
  std::vector<std::string> homes;
  std::string package = "lumenote-desktop";
  std::string dpkg_info_folder = "/var/lib/dpkg/info";
  // How a verified .deb is installed; its path is appended. Tests point it at a scratch root.
  std::vector<std::string> dpkg_install = {"/usr/bin/dpkg", "-i", "--"};
};

// The root side, given the arguments after kApplyUpdateOption: reads the archive (at most
// kMaxArchiveBytes), verify_release against settings.public_key, then installs: with the
// package manager when it installed this program (the verified bytes are written to a
// root-only folder first), otherwise into the install root of settings.executable (which must
// carry the marker), every file owned like that folder.
[[nodiscard]] Result<void> apply_update(std::span<const std::string> arguments, const ApplySettings& settings);

// Installs a verified .deb: written into a fresh private folder under `temp_root`, then
// `dpkg_install` with its path appended, waited for.
[[nodiscard]] Result<void> install_deb_package(std::span<const std::uint8_t> deb, const std::filesystem::path& temp_root,
                                               std::span<const std::string> dpkg_install);

}  // namespace lumenote::updater
