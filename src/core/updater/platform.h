// Where this build stands for the updater: the names that pick its update from a release
// manifest (operating system, architecture, bundle type) and the folder an update replaces.
// The Linux rules run here; the macOS ones are kept as pure functions for the macOS build.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumenote::updater {

struct UpdaterPlatform {
  std::string os;           // "{{target}}" and the first part of a platform key
  std::string arch;         // "{{arch}}"
  std::string bundle_type;  // "{{bundle_type}}" and the last part of the fuller platform key
};

inline constexpr std::string_view kExtractPathFailure =
    "Failed to determine updater package extract path.";

// This build: "linux", the architecture it was compiled for ("x86_64", "aarch64", ...), and
// "portable", the relocatable install folder that an update archive replaces.
[[nodiscard]] UpdaterPlatform this_platform();

// The file that makes a folder the client's own install root, relative to that root, and the
// first line it must hold. `cmake --install` and both packages write it; an update archive
// carries it too, so an updated root keeps it.
inline constexpr std::string_view kInstallMarkerPath = "share/lumenote-desktop/install-root";
inline constexpr std::string_view kInstallMarkerName = "lumenote-desktop";

// Folders that hold more than this client even when one carries the marker (the client
// installed into a shared prefix writes it there): the root, /usr, /usr/local, /opt, and for
// each home folder given, the home folder and its ".local".
[[nodiscard]] std::vector<std::string> shared_prefixes(std::span<const std::string> homes);

// The user who asked for the administrator step: PKEXEC_UID as pkexec sets it (decimal digits
// only), otherwise the real user id.
[[nodiscard]] uid_t calling_user();

// The user's home folders as the process may know them: $HOME, and the password database's for
// the effective and the calling user.
[[nodiscard]] std::vector<std::string> user_home_folders();

// `root` made real (links resolved) when it is a folder an update may replace as a whole: it
// carries the marker (a regular file whose first line is kInstallMarkerName) and is none of
// the shared prefixes (compared after resolving links on both sides). Anything else fails with
// kExtractPathFailure, so no update traffic starts for a build tree, a copied program or a
// shared prefix.
[[nodiscard]] Result<std::string> checked_install_root(std::string_view root, std::span<const std::string> homes);

// linux_install_location followed by checked_install_root: the folder an update of the program
// at `executable` may replace.
[[nodiscard]] Result<std::string> linux_update_root(std::string_view executable,
                                                    std::span<const std::string> homes);

// How the package manager is asked which files a package holds: the program, then any fixed
// arguments of its own (tests give a scratch root or a stand-in program); "-L <package>" is
// appended.
inline const std::vector<std::string> kDpkgQuery = {"/usr/bin/dpkg-query"};

// Whether the package manager installed the program at `executable`: dpkg's own interface
// (`dpkg-query -L <package>`, never the files of its database, which are dpkg's private
// business) lists the path as given or with its links resolved. Such a copy is updated by the
// package manager with a .deb ("deb" bundle type), never by replacing its folder. The query
// runs with a fixed environment of its own (PATH and LC_ALL=C alone): nothing of the caller's
// (DPKG_ADMINDIR, DPKG_ROOT, ...) may point it at another database, which matters to the
// apply-update mode run as root. No dpkg-query, a package that is not installed, or an answer
// over 1 MiB mean no. Blocks for the query (about 8 ms with 1,300 packages installed): call it
// off the UI thread.
[[nodiscard]] bool installed_by_dpkg(std::string_view executable, std::string_view package,
                                     std::span<const std::string> dpkg_query = kDpkgQuery);

// installed_by_dpkg for one program, asked on the first call and remembered for the run, so
// start-up never waits for the package manager: the first update step that needs the answer
// pays for it, on its task thread. Any thread but the UI thread; calls made while the query
// runs wait for its answer.
class PackageOwnership {
 public:
  PackageOwnership(std::string executable, std::string package, std::vector<std::string> dpkg_query = kDpkgQuery);
  [[nodiscard]] bool installed_by_dpkg() const;

 private:
  std::string executable_;
  std::string package_;
  std::vector<std::string> dpkg_query_;
  mutable std::once_flag asked_;
  mutable bool installed_ = false;
};

// The macOS build's names: "darwin", "aarch64", "app".
[[nodiscard]] UpdaterPlatform macos_platform();

// The installed application on Linux for the running executable's absolute path: the install
// root, that is the folder above the "bin" folder the program runs from; a program that does
// not run from a "bin" folder (a build tree) stands for its own folder.
[[nodiscard]] Result<std::string> linux_install_location(std::string_view executable);

// The installed application on macOS: the executable's folder, or, when that folder's path
// contains "Contents/MacOS", the folder two levels above it (X.app for X.app/Contents/MacOS/x).
[[nodiscard]] Result<std::string> macos_bundle_location(std::string_view executable);

}  // namespace lumenote::updater
