#include "core/drop/dropped_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/base64.h"
#include "core/base/unique_fd.h"
#include "core/base/utf8.h"
#include "core/gui/image_format.h"

namespace lumenote::drop {
namespace {


Unexpected<std::string> refuse(std::string_view message) { return fail(std::string(message)); }

// The message for a path that could not be opened. Its metadata, when the path has any, picks
// the same message an open would have led to (a socket cannot be opened at all, a folder without
// read permission cannot be opened for reading). Nothing is read by path.
std::string_view unopened_message(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return kUnreadableMessage;
  if (!S_ISREG(status.st_mode)) return kNotAFileMessage;
  if (static_cast<std::uint64_t>(status.st_size) > kMaxDroppedImageBytes) return kTooLargeMessage;
  return kUnreadableMessage;
}

// The result text with the base64 written straight into it: one buffer sized for all of it
// (the payload alone is about 14 MB at the limit), no copy of the encoding.
std::string dropped_image_json(std::string_view name, std::string_view content_type,
                               std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kFrame = 64;  // member names, quotes and punctuation
  constexpr std::size_t kWorstEscape = 6;  // a control character becomes \u00XX
  json::Writer writer;
  writer.reserve(kFrame + name.size() * kWorstEscape + content_type.size() +
                 base64::encoded_size(bytes.size()));
  writer.begin_object().key("name").value(name).key("content_type").value(content_type).key(
      "data_base64");
  // The base64 alphabet needs no JSON escaping, so the string is closed by hand after it.
  std::string out = std::move(writer).take();
  out += '"';
  base64::encode_append(bytes, out);
  out += "\"}";
  return out;
}

}  // namespace

void write_json(json::Writer& writer, const DroppedImage& image) {
  writer.begin_object()
      .key("name")
      .value(image.name)
      .key("content_type")
      .value(image.content_type)
      .key("data_base64")
      .value(image.data_base64)
      .end_object();
}

std::optional<std::string_view> sniff_image_type(std::span<const std::uint8_t> bytes) noexcept {
  const auto format = gui::sniff_image_format(bytes);
  if (!format || *format == gui::ImageFormat::gif) return std::nullopt;
  return gui::media_type(*format);
}

std::string dropped_image_name(std::string_view path) {
  // The key form drops a trailing separator and "." segments, so "/a/b.png/" ends in "b.png".
  const std::string key = authorization_key(path);
  const auto slash = key.rfind('/');
  const std::string_view last =
      slash == std::string::npos ? std::string_view(key) : std::string_view(key).substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !utf8::is_valid(last)) {
    return std::string(kFallbackImageName);
  }
  return std::string(last);
}

Result<FileBytes> read_open_file(int fd, std::uint64_t size_at_fstat) {
  if (size_at_fstat > kMaxDroppedImageBytes) return refuse(kTooLargeMessage);
  // One byte more than fstat reported, so a file that grew since shows it.
  std::size_t capacity = static_cast<std::size_t>(size_at_fstat) + 1;
  auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::size_t filled = 0;
  for (;;) {
    if (filled == capacity) {
      if (capacity > kMaxDroppedImageBytes) return refuse(kTooLargeMessage);
      // The file grew after fstat: go on, but never past one byte more than the limit.
      const std::size_t larger =
          std::min<std::size_t>(kMaxDroppedImageBytes + 1, std::max<std::size_t>(capacity * 2, 4096));
      auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(larger);
      std::memcpy(grown.get(), data.get(), filled);
      data = std::move(grown);
      capacity = larger;
    }
    const ssize_t count = ::read(fd, data.get() + filled, capacity - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return refuse(kUnreadableMessage);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  return FileBytes(std::move(data), filled);
}

Result<std::string> read_dropped_image(DropAuthorization& authorization, std::string_view path,
                                       Clock& clock) {
  // The entry goes whatever happens next: one drag, one read.
  const auto moment = authorization.take_entry(path);
  if (!moment || !is_live(*moment, clock.now())) return refuse(kNotJustDroppedMessage);

  // A NUL would end the path early for the system; no path the shell reports has one.
  if (path.find('\0') != std::string_view::npos) return refuse(kUnreadableMessage);
  const std::string path_text(path);
  // Opened once: type, size and bytes all come from this descriptor, so a file swapped in after
  // the checks is never read. O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  const UniqueFd fd(::open(path_text.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return refuse(unopened_message(path_text));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return refuse(kUnreadableMessage);
  if (!S_ISREG(status.st_mode)) return refuse(kNotAFileMessage);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kMaxDroppedImageBytes) return refuse(kTooLargeMessage);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return refuse(kUnreadableMessage);
  }

  auto contents = read_open_file(fd.get(), size);
  if (!contents) return fail(std::move(contents).error());
  const auto bytes = contents->bytes();
  const auto content_type = sniff_image_type(bytes);
  if (!content_type) return refuse(kUnsupportedTypeMessage);
  return dropped_image_json(dropped_image_name(path), *content_type, bytes);
}

namespace {

class DroppedImageFiles final : public bridge::DroppedImageReader {
 public:
  explicit DroppedImageFiles(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  bridge::CommandOutcome read(std::string_view path, const bridge::SharedState& state) override {
    const auto authorization = state.get<DropAuthorization>();
    if (!authorization) return refuse(kNotJustDroppedMessage);
    return read_dropped_image(*authorization, path, *clock_);
  }

 private:
  std::shared_ptr<Clock> clock_;
};

}  // namespace

std::shared_ptr<bridge::DroppedImageReader> dropped_image_reader(std::shared_ptr<Clock> clock) {
  return std::make_shared<DroppedImageFiles>(std::move(clock));
}

}  // namespace lumenote::drop
