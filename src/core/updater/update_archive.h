// Reading an update archive: a gzip-compressed tar stream, inflated on a thread of its own,
// unpacked into a fresh folder so that no entry can land outside it.
//
// Threads: blocks on the file system; call it off the UI thread. The inflating thread lives
// only as long as one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/base/result.h"
#include "core/updater/install_step.h"

namespace lumenote::updater {

// The archive is inflated on a thread of its own and reaches the tar reader in pieces of this
// size (the inflater runs at most a few pieces ahead).
inline constexpr std::size_t kInflatedPieceSize = 256 * 1024;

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

}  // namespace lumenote::updater
