#include "core/updater/update_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/file_tree.h"
#include "core/base/shared_library.h"
#include "core/base/unique_fd.h"

namespace lumenote::updater {
namespace fs = std::filesystem;

namespace {

// libarchive's calls, opened when the first update is unpacked (core/base/shared_library.h): the
// window's start does not load it.
struct ArchiveCalls {
  decltype(&::archive_entry_atime) archive_entry_atime;
  decltype(&::archive_entry_atime_is_set) archive_entry_atime_is_set;
  decltype(&::archive_entry_atime_nsec) archive_entry_atime_nsec;
  decltype(&::archive_entry_filetype) archive_entry_filetype;
  decltype(&::archive_entry_hardlink) archive_entry_hardlink;
  decltype(&::archive_entry_mtime) archive_entry_mtime;
  decltype(&::archive_entry_mtime_is_set) archive_entry_mtime_is_set;
  decltype(&::archive_entry_mtime_nsec) archive_entry_mtime_nsec;
  decltype(&::archive_entry_pathname) archive_entry_pathname;
  decltype(&::archive_entry_perm) archive_entry_perm;
  decltype(&::archive_entry_set_hardlink) archive_entry_set_hardlink;
  decltype(&::archive_entry_set_pathname) archive_entry_set_pathname;
  decltype(&::archive_entry_set_perm) archive_entry_set_perm;
  decltype(&::archive_errno) archive_errno;
  decltype(&::archive_error_string) archive_error_string;
  decltype(&::archive_read_data_block) archive_read_data_block;
  decltype(&::archive_read_free) archive_read_free;
  decltype(&::archive_read_new) archive_read_new;
  decltype(&::archive_read_next_header) archive_read_next_header;
  decltype(&::archive_read_open) archive_read_open;
  decltype(&::archive_read_support_format_tar) archive_read_support_format_tar;
  decltype(&::archive_set_error) archive_set_error;
  decltype(&::archive_write_close) archive_write_close;
  decltype(&::archive_write_data_block) archive_write_data_block;
  decltype(&::archive_write_disk_new) archive_write_disk_new;
  decltype(&::archive_write_disk_set_options) archive_write_disk_set_options;
  decltype(&::archive_write_finish_entry) archive_write_finish_entry;
  decltype(&::archive_write_free) archive_write_free;
  decltype(&::archive_write_header) archive_write_header;
};

const ArchiveCalls* libarchive_calls() {
  return bind_once<ArchiveCalls>([](ArchiveCalls& c) {
    static SharedLibrary library("libarchive.so.13");
    return library.bind(c.archive_entry_atime, "archive_entry_atime") &&
           library.bind(c.archive_entry_atime_is_set, "archive_entry_atime_is_set") &&
           library.bind(c.archive_entry_atime_nsec, "archive_entry_atime_nsec") &&
           library.bind(c.archive_entry_filetype, "archive_entry_filetype") &&
           library.bind(c.archive_entry_hardlink, "archive_entry_hardlink") &&
           library.bind(c.archive_entry_mtime, "archive_entry_mtime") &&
           library.bind(c.archive_entry_mtime_is_set, "archive_entry_mtime_is_set") &&
           library.bind(c.archive_entry_mtime_nsec, "archive_entry_mtime_nsec") &&
           library.bind(c.archive_entry_pathname, "archive_entry_pathname") &&
           library.bind(c.archive_entry_perm, "archive_entry_perm") &&
           library.bind(c.archive_entry_set_hardlink, "archive_entry_set_hardlink") &&
           library.bind(c.archive_entry_set_pathname, "archive_entry_set_pathname") &&
           library.bind(c.archive_entry_set_perm, "archive_entry_set_perm") &&
           library.bind(c.archive_errno, "archive_errno") &&
           library.bind(c.archive_error_string, "archive_error_string") &&
           library.bind(c.archive_read_data_block, "archive_read_data_block") &&
           library.bind(c.archive_read_free, "archive_read_free") &&
           library.bind(c.archive_read_new, "archive_read_new") &&
           library.bind(c.archive_read_next_header, "archive_read_next_header") &&
           library.bind(c.archive_read_open, "archive_read_open") &&
           library.bind(c.archive_read_support_format_tar, "archive_read_support_format_tar") &&
           library.bind(c.archive_set_error, "archive_set_error") &&
           library.bind(c.archive_write_close, "archive_write_close") &&
           library.bind(c.archive_write_data_block, "archive_write_data_block") &&
           library.bind(c.archive_write_disk_new, "archive_write_disk_new") &&
           library.bind(c.archive_write_disk_set_options, "archive_write_disk_set_options") &&
           library.bind(c.archive_write_finish_entry, "archive_write_finish_entry") &&
           library.bind(c.archive_write_free, "archive_write_free") &&
           library.bind(c.archive_write_header, "archive_write_header");
  });
}

// Only reached once libarchive_calls() has answered.
const ArchiveCalls& libarchive() { return bound(libarchive_calls()); }

struct ReadArchiveDeleter {
  void operator()(archive* a) const noexcept { libarchive().archive_read_free(a); }
};
struct WriteArchiveDeleter {
  void operator()(archive* a) const noexcept { libarchive().archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadArchiveDeleter>;
using ArchiveWriter = std::unique_ptr<archive, WriteArchiveDeleter>;


std::string system_text(int error) { return std::strerror(error); }

std::string archive_text(archive* a) {
  const char* text = libarchive().archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// The disk writer names the step that failed ("Write failed") and keeps the system's reason
// apart, as the archive's errno: the user needs both ("Write failed: No space left on device").
std::string writer_text(archive* a) {
  std::string text = archive_text(a);
  const int error = libarchive().archive_errno(a);
  if (error > 0) {
    const std::string reason = system_text(error);
    if (text.find(reason) == std::string::npos) text += ": " + reason;
  }
  return text;
}

// The tar stream inside the gzip archive, inflated on a thread of its own: decompression and
// the writes to disk then overlap, and on two cores an install takes about the longer of the
// two instead of their sum. The inflater stays a few pieces ahead of the reader and no more.
class InflatingSource {
 public:
  explicit InflatingSource(std::span<const std::uint8_t> gzip)
      : gzip_(gzip), worker_([this](const std::stop_token& stop) { inflate_all(stop); }) {}

  ~InflatingSource() {
    {
      // The inflater looks at the stop and then sleeps under this lock; asked between the two
      // without it, the wake-up would be lost and the join below would wait for ever.
      const std::lock_guard lock(mutex_);
      worker_.request_stop();
    }
    wake_.notify_all();
  }
  InflatingSource(const InflatingSource&) = delete;
  InflatingSource& operator=(const InflatingSource&) = delete;

  // The next piece of the tar stream, valid until the next call; an empty piece at the end of
  // a whole, intact gzip stream. Damaged or cut data, or anything that is not gzip, fails.
  Result<std::span<const std::uint8_t>> next() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return !ready_.empty() || finished_; });
    if (!ready_.empty()) {
      held_ = std::move(ready_.front());
      ready_.pop_front();
      wake_.notify_all();
      return std::span<const std::uint8_t>(held_.bytes.get(), held_.size);
    }
    if (!error_.empty()) return fail(error_);
    return std::span<const std::uint8_t>();
  }

 private:
  static constexpr std::size_t kPiecesAhead = 4;

  struct Piece {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };

  void inflate_all(const std::stop_token& stop) {
    const std::string error = inflate_pieces(stop);
    const std::lock_guard lock(mutex_);
    error_ = error;
    finished_ = true;
    wake_.notify_all();
  }

  // Hands one piece to the reader, waiting while it is far enough behind; false once the
  // reader is gone.
  bool hand_over(Piece piece, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return ready_.size() < kPiecesAhead || stop.stop_requested(); });
    if (stop.stop_requested()) return false;
    ready_.push_back(std::move(piece));
    wake_.notify_all();
    return true;
  }

  // Empty when the whole stream was inflated (one gzip member or several in a row, as gzip
  // itself allows); otherwise what was wrong.
  std::string inflate_pieces(const std::stop_token& stop) {
    const auto is_gzip = [](std::span<const std::uint8_t> bytes) {
      return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
    };
    if (!is_gzip(gzip_)) return "the update archive is not gzip-compressed";
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return "out of memory";
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> owned(&stream, &inflateEnd);
    std::size_t used = 0;
    Piece piece;
    // Left uninitialised until inflate writes it: zeroing a whole piece would cost more than
    // inflating the few kilobytes a small archive holds.
    const auto start_piece = [&] {
      piece = {std::make_unique_for_overwrite<std::uint8_t[]>(kInflatedPieceSize), kInflatedPieceSize};
      stream.next_out = piece.bytes.get();
      stream.avail_out = static_cast<uInt>(piece.size);
    };
    start_piece();
    for (;;) {
      if (stream.avail_in == 0 && used < gzip_.size()) {
        // The archive's size is limited far below what one uInt holds; pieces keep it so anyway.
        const std::size_t take = std::min<std::size_t>(gzip_.size() - used, std::size_t{1} << 30);
        stream.next_in = const_cast<Bytef*>(gzip_.data() + used);  // zlib does not write input
        stream.avail_in = static_cast<uInt>(take);
        used += take;
      }
      const int status = inflate(&stream, Z_NO_FLUSH);
      const bool member_ended = status == Z_STREAM_END;
      if (status != Z_OK && !member_ended) {
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && used == gzip_.size()) {
          return "the update archive is cut short";
        }
        return std::string("the update archive's compressed data is damaged: ") +
               (stream.msg != nullptr ? stream.msg : "inflate failed");
      }
      if (stream.avail_out == 0) {
        if (!hand_over(std::move(piece), stop)) return "";
        start_piece();
      }
      if (!member_ended) continue;
      const std::span<const std::uint8_t> rest = gzip_.subspan(used - stream.avail_in);
      if (rest.empty()) {
        piece.size -= stream.avail_out;
        if (piece.size != 0) hand_over(std::move(piece), stop);
        return "";
      }
      if (!is_gzip(rest)) return "the update archive has data after its end";
      // The next member goes on filling the same piece: an archive of many small members costs
      // no more than one of a single member.
      if (inflateReset(&stream) != Z_OK) return "out of memory";
    }
  }

  std::span<const std::uint8_t> gzip_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Piece> ready_;
  Piece held_;  // the reader's current piece
  bool finished_ = false;
  std::string error_;
  std::jthread worker_;  // last: starts once everything it uses exists, and is joined first
};

la_ssize_t read_piece(archive* a, void* client, const void** buffer) {
  auto piece = static_cast<InflatingSource*>(client)->next();
  if (!piece) {
    libarchive().archive_set_error(a, EINVAL, "%s", piece.error().c_str());
    return ARCHIVE_FATAL;
  }
  *buffer = piece->data();
  return static_cast<la_ssize_t>(piece->size());
}

// An archive path split into its top-level folder and the rest below it.
struct EntryPath {
  std::string top;
  fs::path rest;  // empty for the top-level folder itself
};

Result<EntryPath> split_entry_path(std::string_view raw) {
  if (raw.empty()) return fail(std::string("archive entry without a path"));
  if (raw.front() == '/') return fail("archive entry with an absolute path: " + std::string(raw));
  EntryPath split;
  bool first = true;
  std::size_t start = 0;
  while (start <= raw.size()) {
    const std::size_t slash = std::min(raw.find('/', start), raw.size());
    const std::string_view component = raw.substr(start, slash - start);
    start = slash + 1;
    if (component.empty()) continue;
    if (component == "..") return fail("archive entry with a \"..\" component: " + std::string(raw));
    if (first) {
      split.top = std::string(component);
      first = false;
    } else if (component != ".") {
      split.rest /= std::string(component);
    }
  }
  if (first) return fail("archive entry without a path: " + std::string(raw));
  return split;
}

enum class Kind { kFolder, kFile, kLink };

// A folder's mode and times, applied once everything inside it is written: the writer applies
// them at once to a folder that already exists (`into`, or one made earlier as a parent), and
// writing into it afterwards would change its time, or fail under a read-only mode.
struct FolderFinish {
  fs::path rest;
  mode_t mode;
  timespec times[2];  // access, modification
};

class Extraction {
 public:
  Extraction(fs::path into, StepHook* hook) : into_(std::move(into)), hook_(hook) {}

  Result<void> run(std::span<const std::uint8_t> gzip_tar) {
    ArchiveReader reader(libarchive().archive_read_new());
    ArchiveWriter writer(libarchive().archive_write_disk_new());
    if (!reader || !writer) return fail(std::string("out of memory"));
    libarchive().archive_read_support_format_tar(reader.get());
    // Entry paths reach the writer already joined to the absolute `into`, so the writer cannot
    // refuse absolute paths itself; split_entry_path refuses them on the archive's own path.
    libarchive().archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    InflatingSource source(gzip_tar);
    if (libarchive().archive_read_open(reader.get(), &source, nullptr, read_piece, nullptr) != ARCHIVE_OK) {
      return fail(archive_text(reader.get()));
    }
    std::size_t entries = 0;
    for (;;) {
      archive_entry* entry = nullptr;
      const int status = libarchive().archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return fail(archive_text(reader.get()));
      if (auto unpacked = unpack(reader.get(), writer.get(), entry); !unpacked) return unpacked;
      ++entries;
      if (hook_ != nullptr) hook_->at(Step::kEntryUnpacked);
    }
    if (entries == 0) return fail(std::string("the update archive has no entries"));
    // The tar stream ends before the gzip one: its checksum and length are still to be read.
    for (;;) {
      auto piece = source.next();
      if (!piece) return fail(piece.error());
      if (piece->empty()) break;
    }
    if (libarchive().archive_write_close(writer.get()) < ARCHIVE_WARN) return fail(writer_text(writer.get()));
    return finish_folders();
  }

 private:
  Result<void> unpack(archive* reader, archive* writer, archive_entry* entry) {
    const char* raw_path = libarchive().archive_entry_pathname(entry);
    auto path = split_entry_path(raw_path != nullptr ? raw_path : "");
    if (!path) return fail(path.error());
    if (top_.empty()) top_ = path->top;
    if (path->top != top_) {
      return fail("archive entries under more than one top-level folder: " + top_ + ", " + path->top);
    }
    const std::string shown(raw_path);  // split_entry_path refused a missing one
    const char* raw_link = libarchive().archive_entry_hardlink(entry);
    const auto type = libarchive().archive_entry_filetype(entry);
    Kind kind = Kind::kFile;  // a hard link is one more name of a file
    if (raw_link == nullptr) {
      if (type == AE_IFDIR) {
        kind = Kind::kFolder;
      } else if (type == AE_IFLNK) {
        kind = Kind::kLink;
      } else if (type != AE_IFREG) {
        return fail("archive entry of an unsupported type (device, FIFO or socket): " + shown);
      }
    }
    if (path->rest.empty() && (kind != Kind::kFolder || raw_link != nullptr)) {
      return fail("the archive's top-level entry is not a folder: " + shown);
    }
    const fs::path target = path->rest.empty() ? into_ : into_ / path->rest;
    if (auto safe = check_parents(path->rest, shown); !safe) return safe;

    if (raw_link != nullptr) {
      auto link = split_entry_path(raw_link);
      if (!link) return fail("hard link " + shown + ": " + link.error());
      const auto found = kinds_.find(link->rest);
      if (link->top != top_ || link->rest.empty() || found == kinds_.end() || found->second != Kind::kFile) {
        return fail("hard link to something other than a file unpacked before it: " + shown + " -> " +
                    std::string(raw_link));
      }
      if (auto safe = check_parents(link->rest, shown); !safe) return safe;
      libarchive().archive_entry_set_hardlink(entry, (into_ / link->rest).c_str());
    }
    // The last component is replaced, never followed: drop a link already standing there.
    if (!path->rest.empty()) {
      struct stat info {};
      if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::unlink(target.c_str()) != 0) {
        return fail(system_text(errno));
      }
    }
    libarchive().archive_entry_set_pathname(entry, target.c_str());
    libarchive().archive_entry_set_perm(entry, libarchive().archive_entry_perm(entry) & 0777);
    if (kind == Kind::kFolder) {
      FolderFinish finish{path->rest, libarchive().archive_entry_perm(entry), {}};
      finish.times[0] = libarchive().archive_entry_atime_is_set(entry) != 0
                            ? timespec{libarchive().archive_entry_atime(entry), libarchive().archive_entry_atime_nsec(entry)}
                            : timespec{0, UTIME_OMIT};
      finish.times[1] = libarchive().archive_entry_mtime_is_set(entry) != 0
                            ? timespec{libarchive().archive_entry_mtime(entry), libarchive().archive_entry_mtime_nsec(entry)}
                            : timespec{0, UTIME_OMIT};
      folders_.push_back(std::move(finish));
      kinds_[path->rest] = kind;
      if (path->rest.empty()) return {};  // `into` itself exists already
      libarchive().archive_entry_set_perm(entry, 0700);
    }

    if (libarchive().archive_write_header(writer, entry) < ARCHIVE_WARN) return fail(writer_text(writer));
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int status = libarchive().archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return fail(archive_text(reader));
      // The writer reports a write the system refused, or one that wrote less than asked (a
      // full disk), as a mere warning; either leaves a short file, so either fails.
      if (libarchive().archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return fail(writer_text(writer));
    }
    if (libarchive().archive_write_finish_entry(writer) < ARCHIVE_WARN) return fail(writer_text(writer));

    kinds_[path->rest] = kind;
    return {};
  }

  // No component below `into` that the entry passes through may be a symbolic link (or
  // anything but a folder), whatever the writer would make of it.
  Result<void> check_parents(const fs::path& rest, const std::string& shown) const {
    if (rest.empty()) return {};
    fs::path walked = into_;
    const fs::path parent = rest.parent_path();
    for (const auto& component : parent) {
      walked /= component;
      struct stat info {};
      if (::lstat(walked.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};  // created as a plain folder by the writer
        return fail(system_text(errno));
      }
      if (S_ISLNK(info.st_mode)) return fail("archive entry through a symbolic link: " + shown);
      if (!S_ISDIR(info.st_mode)) return fail("archive entry below something that is not a folder: " + shown);
    }
    return {};
  }

  Result<void> finish_folders() {
    // Deepest first, so a parent's mode cannot keep us from reaching its children.
    std::stable_sort(folders_.begin(), folders_.end(), [](const FolderFinish& a, const FolderFinish& b) {
      return std::distance(a.rest.begin(), a.rest.end()) > std::distance(b.rest.begin(), b.rest.end());
    });
    for (const auto& folder : folders_) {
      const auto found = kinds_.find(folder.rest);
      if (found == kinds_.end() || found->second != Kind::kFolder) continue;  // replaced later
      const fs::path path = folder.rest.empty() ? into_ : into_ / folder.rest;
      const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid() || ::fchmod(fd.get(), folder.mode) != 0 || ::futimens(fd.get(), folder.times) != 0) {
        return fail(path.string() + ": " + system_text(errno));
      }
    }
    return {};
  }

  fs::path into_;
  StepHook* hook_;
  std::vector<FolderFinish> folders_;
  std::string top_;
  std::map<fs::path, Kind> kinds_;  // what this archive put where, relative to `into`
};

}  // namespace

Result<void> extract_update_archive(std::span<const std::uint8_t> gzip_tar, const fs::path& into,
                                    StepHook* hook) {
  if (libarchive_calls() == nullptr) return fail("the archive library (libarchive.so.13) could not be loaded");
  std::error_code error;
  fs::create_directories(into, error);
  if (error) return fail(error.message());
  // The archive's own top-level entry sets the final mode; without one the app stays readable
  // for everyone, as an install folder normally is, and not 0700 like a fresh temporary folder.
  ::chmod(into.c_str(), 0755);
  // The writer refuses paths through symbolic links from the root down, so it gets a path
  // without any (e.g. /tmp reached through a link).
  const fs::path real_into = fs::canonical(into, error);
  if (error) {
    remove_tree(into);
    return fail(error.message());
  }
  Extraction extraction(real_into, hook);
  auto done = extraction.run(gzip_tar);
  if (!done) remove_tree(into);
  return done;
}

}  // namespace lumenote::updater
