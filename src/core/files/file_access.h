// Opening and writing files inside a grant of the allowed set (core/files/allowed_paths.h).
//
// Only regular files are ever opened: a FIFO, device, socket or folder is refused, and the
// open itself never waits (O_NONBLOCK until the type is known). Below a granted folder, a file
// with more than one hard link is refused too: its other names may lie outside. Nothing is
// created through a symbolic link: a new file is made with O_EXCL, which never follows one.
//
// Below a granted folder the page writes data, not code: a new file's mode loses its x bits
// (0666 before the umask), an executable file is not written, and nothing is created, written
// or replaced at or under a hidden name (a leading "."), however links lead there. A file the
// user chose by itself is written as asked, hidden or executable.
//
// Threads: any; nothing is shared.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

#include "core/base/result.h"
#include "core/base/unique_fd.h"
#include "core/files/allowed_paths.h"

namespace lumenote::files {

struct FileError {
  enum class Kind {
    forbidden,  // outside the grant, or not a file the page may touch
    system,     // the file system said no; `code` is the errno
  };
  Kind kind;
  int code = 0;
};

struct WriteMode {
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
  mode_t mode = 0644;  // for a new file; set-ID and sticky bits are never given, x bits not below a folder
};

// A descriptor open for writing (O_APPEND when asked), truncated when asked.
[[nodiscard]] Result<UniqueFd, FileError> open_for_writing(const Grant& grant, const WriteMode& mode);

// A descriptor open for reading, with the file's size as it was opened.
struct OpenedForReading {
  UniqueFd fd;
  std::uint64_t size = 0;
};
[[nodiscard]] Result<OpenedForReading, FileError> open_for_reading(const Grant& grant);

// The moments of a replace, in order.
enum class ReplaceStep {
  kTempCreated,  // an empty hidden file beside the final name exists
  kWritten,      // it holds all the bytes, not yet forced to disk
  kSynced,       // they are on disk; the old file still has the name
  kRenamed,      // the new file has the name
};

// Lets a test act (end the process) between the steps; production passes nullptr.
class ReplaceHook {
 public:
  virtual ~ReplaceHook() = default;
  virtual void at(ReplaceStep step) = 0;
};

// Replaces the file as a whole: the bytes go to a new file beside it, which then takes its
// name, so a failed write (a full disk, an ended process) never leaves half a file. The new
// file has the old one's permission bits (or `mode.mode` when there was none; below a granted
// folder without x bits and with the umask applied), never set-ID bits. Below a granted
// folder, a name that is a relative link to a file inside the folder is followed (at most 8
// links, each step beneath the folder) and that file is replaced the same way, the link kept
// as it is. A hidden temporary file may stay behind if the process ends
// before the rename; nothing removes it later, since it could be another writer's.
[[nodiscard]] Result<void, FileError> replace_file(const Grant& grant, std::span<const std::uint8_t> bytes,
                                                   const WriteMode& mode, ReplaceHook* hook = nullptr);

// Writes all of `bytes` to `fd`; false with errno set when the system refuses.
[[nodiscard]] bool write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace lumenote::files
