#include "core/files/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace lumenote::files {
namespace {

// Links followed on one walk before it gives up, as the kernel's own limit.
constexpr int kMaxLinks = 40;

int retry_on_eintr(auto&& call) {
  for (;;) {
    const int result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

Result<UniqueFd, int> open_with_kernel(int folder, std::string_view below, const BeneathOpen& how) {
  const std::string path = below.empty() ? std::string(".") : std::string(below);
  open_how request{};
  request.flags = static_cast<unsigned>(how.flags | O_CLOEXEC | (how.follow_last ? 0 : O_NOFOLLOW));
  // The kernel ignores the mode unless a file is created, and refuses one given without.
  if ((how.flags & (O_CREAT | O_TMPFILE)) != 0) request.mode = how.mode;
  request.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename raced with a ".." step; the kernel asks for another try.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = retry_on_eintr(
        [&] { return static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &request, sizeof request)); });
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EAGAIN) return fail(errno);
  }
  return fail(EXDEV);
}

std::deque<std::string> split(std::string_view path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The target of the link `name` in `dir`, or the errno (EINVAL: not a link).
Result<std::string, int> link_target(int dir, const std::string& name) {
  std::array<char, 4096> buffer{};
  const auto length = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
  if (length < 0) return fail(errno);
  if (static_cast<std::size_t>(length) >= buffer.size()) return fail(ENAMETOOLONG);
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The walk keeps a descriptor for every folder it stands in, so ".." goes back to the folder
// it came from instead of asking the file system, and a ".." at the start folder is an escape.
Result<UniqueFd, int> open_by_walking(int folder, std::string_view below, const BeneathOpen& how) {
  std::vector<UniqueFd> stack;  // folders entered below `folder`
  const auto current = [&] { return stack.empty() ? folder : stack.back().get(); };
  auto pending = split(below);
  if (pending.empty()) pending.emplace_back(".");
  int links = 0;
  const auto splice_link = [&](const std::string& name) -> Result<void, int> {
    auto target = link_target(current(), name);
    if (!target) return fail(target.error());
    if (target->starts_with('/')) return fail(EXDEV);
    if (++links > kMaxLinks) return fail(ELOOP);
    auto parts = split(*target);
    pending.insert(pending.begin(), parts.begin(), parts.end());
    return {};
  };
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (name == "." && !last) continue;
    if (name == "..") {
      if (stack.empty()) return fail(EXDEV);
      stack.pop_back();
      if (last) pending.emplace_back(".");
      continue;
    }
    if (how.no_hidden && name != "." && name.starts_with('.')) return fail(EXDEV);
    if (!last) {
      const int fd = retry_on_eintr(
          [&] { return ::openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
      if (fd >= 0) {
        stack.emplace_back(fd);
        continue;
      }
      const int error = errno;
      if (error != ENOTDIR && error != ELOOP) return fail(error);
      // Either a link (followed below) or something that is not a folder.
      if (auto spliced = splice_link(name); !spliced) return fail(spliced.error() == EINVAL ? error : spliced.error());
      continue;
    }
    const int fd = retry_on_eintr([&] {
      return ::openat(current(), name.c_str(), how.flags | O_CLOEXEC | O_NOFOLLOW, how.mode);
    });
    if (fd >= 0) {
      UniqueFd opened(fd);
      // O_PATH | O_NOFOLLOW opens a link itself; follow it when asked.
      if ((how.flags & O_PATH) != 0 && how.follow_last) {
        auto spliced = splice_link(name);
        if (spliced) continue;
        if (spliced.error() != EINVAL) return fail(spliced.error());
      }
      return opened;
    }
    const int error = errno;
    // O_EXCL never goes through a link: the name is taken, whatever it points to. A link met
    // with O_NOFOLLOW fails with ELOOP, or with ENOTDIR where a folder was asked for.
    if ((error != ELOOP && error != ENOTDIR) || !how.follow_last || (how.flags & O_EXCL) != 0) return fail(error);
    if (auto spliced = splice_link(name); !spliced) return fail(spliced.error() == EINVAL ? error : spliced.error());
  }
  return fail(ENOENT);  // not reached: the last component returns above
}

}  // namespace

Resolver best_resolver() {
  static const Resolver best = [] {
    open_how request{};
    request.flags = O_PATH | O_CLOEXEC;
    request.resolve = RESOLVE_BENEATH;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, ".", &request, sizeof request));
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == ENOSYS ? Resolver::component_walk : Resolver::kernel;
  }();
  return best;
}

Result<UniqueFd, int> open_beneath(int folder, std::string_view below, const BeneathOpen& how,
                                   Resolver resolver) {
  if (below.starts_with('/')) return fail(EXDEV);
  if (below.find('\0') != std::string_view::npos) return fail(EINVAL);
  return resolver == Resolver::kernel && !how.no_hidden ? open_with_kernel(folder, below, how)
                                                        : open_by_walking(folder, below, how);
}

}  // namespace lumenote::files
