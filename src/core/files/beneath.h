// Opening a path below a folder descriptor so that nothing in the path, symbolic links
// included, can lead out of the folder, whatever happens to the folder while it is walked.
// The kernel does it (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS); where the kernel
// lacks openat2, a walk one component at a time with O_NOFOLLOW does the same.
//
// Symbolic links: a relative link whose target stays below the folder is followed; an absolute
// link, or one whose target climbs above the folder, fails with EXDEV. The last component is
// followed only when the caller asks. Threads: any.
//
// Hidden names (a leading ".", other than "." and "..") can be kept out as well: every name
// walked, those of link targets included, is then checked, so a visible link cannot lead into
// a hidden folder. The kernel cannot be asked for that, so such an open always walks.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "core/base/result.h"
#include "core/base/unique_fd.h"

namespace lumenote::files {

enum class Resolver {
  kernel,          // openat2
  component_walk,  // openat with O_NOFOLLOW, one component at a time
};

// openat2 when the running kernel has it, else the component walk.
[[nodiscard]] Resolver best_resolver();

struct BeneathOpen {
  int flags = 0;  // open(2) flags; O_CLOEXEC is always added
  mode_t mode = 0;
  bool follow_last = false;  // follow a symbolic link in the last component
  bool no_hidden = false;    // fail with EXDEV at any hidden name on the way, the last one included
};

// Opens `below` (relative; empty names the folder itself) under the folder `folder`. Fails
// with the errno: EXDEV when the path or a link in it would leave the folder (or, with
// `no_hidden`, pass through a hidden name), ELOOP for a
// last component that is a link not to be followed (O_PATH opens the link itself instead).
[[nodiscard]] Result<UniqueFd, int> open_beneath(int folder, std::string_view below,
                                                 const BeneathOpen& how, Resolver resolver);

}  // namespace lumenote::files
