/*
 * Carries out an update that needs administrator rights, in two halves that run in separate
 * processes. run_privileged_install, on the user's side, writes the archive to a private folder,
 * starts the administrator program on the installed program and sees only its exit status.
 * apply_update is the other half: it takes the archive path, signature and version as arguments,
 * reads the file into memory and verifies that copy before installing it. It then either hands the
 * package to dpkg or replaces the install folder, depending on who owns the program.
 */
#include "core/updater/privileged_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/base/child_process.h"
#include "core/base/unique_fd.h"
#include "core/files/file_access.h"
#include "core/updater/install.h"
#include "core/updater/manifest.h"
#include "core/updater/platform.h"
#include "core/updater/test_key.h"
#include "core/updater/update_download.h"

namespace lumenote::updater {
namespace fs = std::filesystem;

namespace {

inline constexpr std::string_view kArchivePrefix = "lumenote-update-archive-";
inline constexpr std::string_view kDebPrefix = "lumenote-update-deb-";

std::string system_text(int error) { return std::strerror(error); }

Result<void> write_whole_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // With O_EXCL a file or link already under this name makes the open fail, so nothing existing is
  // written through or overwritten.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid() || !files::write_all(fd.get(), bytes)) return fail(path.string() + ": " + system_text(errno));
  return {};
}

// Reads all of `fd` (a regular file), refusing more than any archive the updater downloads.
Result<std::vector<std::uint8_t>> read_whole(int fd) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(kUnreadableArchive));
    }
    if (got == 0) return bytes;
    // The limit is applied to the bytes actually read, before they are added, so a file that grows
    // during the read is stopped too.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxArchiveBytes) return fail(std::string(kUnreadableArchive));
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

std::string temp_folder() {
  // A temporary folder setting that does not name a folder sets the error, and "/tmp" is used
  // instead.
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  return error ? std::string("/tmp") : temp.string();
}

}  // namespace

// Walks from the program up to the root folder. Checking the file alone would not do: whoever can
// write to a folder above it can rename what is there and put another program under the same path.
Result<void> check_protected_program(const fs::path& program) {
  const auto refused = [&](const fs::path& what) {
    return fail("The installed program " + program.string() +
                " is not run as administrator: it can be changed without administrator rights (" +
                what.string() + ")");
  };
  struct stat info {};
  // lstat looks at the link itself, so a link in the program's place, or in a folder's place
  // further up, fails the type tests.
  if (::lstat(program.c_str(), &info) != 0) return fail(program.string() + ": " + system_text(errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused(program);
  }
  for (fs::path folder = program.parent_path();; folder = folder.parent_path()) {
    if (::lstat(folder.c_str(), &info) != 0) return fail(folder.string() + ": " + system_text(errno));
    const bool shared_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Shared write access is accepted only with the sticky bit, which stops other users from
    // renaming or deleting root's entries: a root-owned folder of mode 1777 passes, one of mode
    // 0775 does not.
    if (!S_ISDIR(info.st_mode) || info.st_uid != 0 || (shared_write && (info.st_mode & S_ISVTX) == 0)) {
      return refused(folder);
    }
    // The parent of "/" is "/" again, so the loop must end itself, and does so after the root
    // folder has been checked. A relative program path ends at the empty path, where lstat fails
    // and the program is refused.
    if (folder == folder.root_path() || folder.empty()) break;
  }
  return {};
}

Result<void> run_privileged_install(std::span<const std::uint8_t> archive, const PrivilegedRequest& request) {
  // Refuses a version that is not newer before a folder is made or a program started. apply_update
  // repeats the check against its own installed version.
  if (!check_newer_release({request.version, {}}, request.installed_version)) {
    return fail(std::string(kNoAdministratorDowngrade));
  }
  if (auto protected_program = check_protected_program(request.program); !protected_program) {
    // The page learns only that the step failed; why is for whoever reads the client's log.
    std::fprintf(stderr, "lumenote: no administrator step: %s\n", protected_program.error().c_str());
    return fail(std::string(kAdminReplaceFailure));
  }
  if (request.stop.stop_requested()) return fail(std::string(kInstallCancelled));
  auto folder = make_locked_folder(temp_folder(), kArchivePrefix);
  if (!folder) return fail(std::string(kAdminReplaceFailure));
  const fs::path archive_path = folder->path() / "update";
  // The folder is private (0700) to this user; root reads the file as it finds it and trusts
  // nothing in it before verifying.
  ::chmod(folder->path().c_str(), 0700);
  // Starts as a failure, so that a failed write skips the command and still reaches the clean-up
  // below.
  Result<int> status = fail(std::string(kAdminReplaceFailure));
  if (write_whole_file(archive_path, archive)) {
    // The installed program and the option come first; the last three values are what apply_update
    // reads as arguments[0] to arguments[2], so their order must match there.
    const std::vector<std::string> arguments = {request.admin_program.string(), request.program.string(),
                                                std::string(kApplyUpdateOption), archive_path.string(),
                                                request.signature, request.version};
    status = run_and_wait(arguments, start_environment(), request.stop);
  }
  std::error_code error;
  // Removed before the outcome is looked at, so success, failure and cancelling all clean up. The
  // error_code overload keeps a failed removal from throwing and hiding that outcome.
  fs::remove_all(folder->path(), error);
  // A stop that arrives after the command has ended with 0 is not reported as cancelled, because
  // the update is already in place.
  if (request.stop.stop_requested() && !(status && *status == 0)) return fail(std::string(kInstallCancelled));
  if (!status || *status != 0) return fail(std::string(kAdminReplaceFailure));
  return {};
}

Result<void> install_deb_package(std::span<const std::uint8_t> deb, const fs::path& temp_root,
                                 std::span<const std::string> dpkg_install) {
  auto folder = make_locked_folder(temp_root, kDebPrefix);
  if (!folder) return fail(folder.error());
  const fs::path package = folder->path() / "update.deb";
  auto written = write_whole_file(package, deb);
  // Holds the write error when the write failed; the empty text is a placeholder that the
  // command's result replaces.
  Result<int> status = fail(written ? std::string() : written.error());
  if (written) {
    std::vector<std::string> command(dpkg_install.begin(), dpkg_install.end());
    command.push_back(package.string());
    status = run_and_wait(command, start_environment());
  }
  std::error_code error;
  fs::remove_all(folder->path(), error);
  if (!status) return fail(status.error());
  if (*status != 0) return fail("the package manager could not install the update (exit status " +
                                std::to_string(*status) + ")");
  return {};
}

Result<std::vector<std::uint8_t>> read_callers_archive(const fs::path& path, uid_t caller) {
  const auto unreadable = [] { return fail(std::string(kUnreadableArchive)); };
  // has_filename is false for "/" and for a path ending in a slash, which leave no name to look up
  // in the folder.
  if (!path.is_absolute() || !path.has_filename()) return unreadable();
  // The folder: the caller's alone, so nobody else can swap the file while root looks at it.
  const UniqueFd folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != caller ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return unreadable();
  }
  // The file is looked at without being opened: opening a device or a FIFO can act on it.
  const UniqueFd probe(::openat(folder.get(), path.filename().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat probed {};
  // The file's owner is checked as well as the folder's, because a hard link can place another
  // user's file in the caller's folder.
  if (!probe.valid() || ::fstat(probe.get(), &probed) != 0 || !S_ISREG(probed.st_mode) || probed.st_uid != caller) {
    return unreadable();
  }
  // Opened through the probe itself: the very file examined, whatever the name leads to now.
  const std::string examined = "/proc/self/fd/" + std::to_string(probe.get());
  // O_NOFOLLOW cannot be used here, since the /proc entry is itself a link. The device and inode
  // comparison below confirms that the probed file was opened.
  const UniqueFd fd(::open(examined.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != probed.st_dev ||
      opened.st_ino != probed.st_ino) {
    return unreadable();
  }
  return read_whole(fd.get());
}

Result<void> apply_update(std::span<const std::string> arguments, const ApplySettings& settings) {
  if (arguments.size() < 3) {
    return fail(std::string("usage: ") + std::string(kApplyUpdateOption) + " ARCHIVE SIGNATURE VERSION");
  }
  if (auto trusted = refuse_published_test_key(settings.public_key, settings.test_key_allowed); !trusted) {
    return trusted;
  }
  // From here on only this copy in memory is used: the bytes that are verified are the bytes
  // installed, even if the caller changes the file meanwhile.
  auto bytes = read_callers_archive(arguments[0], settings.caller);
  if (!bytes) return fail(bytes.error());
  // This build's own platform, never one the caller names: an archive of another architecture
  // would leave every user of this machine without a working app.
  const bool by_package_manager = installed_by_dpkg(settings.executable, settings.package, settings.dpkg_query);
  UpdaterPlatform platform = this_platform();
  if (by_package_manager) platform.bundle_type = "deb";
  const ReleaseIdentity release{arguments[2], fallback_platform_keys(platform)};
  if (auto verified = verify_release(settings.public_key, arguments[1], *bytes, release); !verified) {
    return verified;
  }
  if (auto newer = check_newer_release(release, settings.installed_version); !newer) return newer;
  if (by_package_manager) return install_deb_package(*bytes, temp_folder(), settings.dpkg_install);
  // The folder comes from the settings and its own checks; no argument can name it.
  const auto root = linux_update_root(settings.executable, settings.homes);
  if (!root) return fail(root.error());
  struct stat info {};
  if (::stat(root->c_str(), &info) != 0) return fail(*root + ": " + system_text(errno));
  InstallOptions options;
  options.temp_root = update_temp_root(*root);
  // Files created by a process running as root belong to root, so the present owner and group of
  // the install folder are passed along.
  options.owner = FileOwner{info.st_uid, info.st_gid};
  return install_update(*bytes, *root, options);
}

}  // namespace lumenote::updater
