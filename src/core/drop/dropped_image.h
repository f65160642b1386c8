// `read_dropped_image`: the page reads an image file the user just dropped on the window, as a
// name, a content type told by the file's first bytes, and the bytes in base64. One drag allows
// one read of that path within ten seconds; files above 10 MiB, and files that are not PNG, JPEG
// or WebP, are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json_writer.h"
#include "core/base/result.h"
#include "core/bridge/dispatch.h"
#include "core/drop/drop_authorization.h"

namespace lumenote::drop {

inline constexpr std::uint64_t kMaxDroppedImageBytes = 10'485'760;  // accepted at exactly this size
inline constexpr std::string_view kFallbackImageName = "reference-image";

// The failure messages the page shows, in the order the checks run.
inline constexpr std::string_view kNotJustDroppedMessage = "只能读取刚刚拖入客户端的图片。";
inline constexpr std::string_view kUnreadableMessage = "拖入的图片无法读取。";
inline constexpr std::string_view kNotAFileMessage = "请拖入 PNG、JPG 或 WEBP 图片文件。";
inline constexpr std::string_view kTooLargeMessage = "参考图不能超过 10MB。";
inline constexpr std::string_view kUnsupportedTypeMessage = "参考图只支持 PNG、JPG、WEBP。";

// The command's result: {"name":…,"content_type":…,"data_base64":…}.
struct DroppedImage {
  std::string name;
  std::string content_type;
  std::string data_base64;
};
void write_json(json::Writer& writer, const DroppedImage& image);

// "image/png", "image/jpeg" or "image/webp" by the file's signature, or nothing.
[[nodiscard]] std::optional<std::string_view> sniff_image_type(std::span<const std::uint8_t> bytes) noexcept;

// The name the page is given for `path`: its final segment (a link's own name, not its
// target's) when that is valid, non-empty UTF-8 and names a file, otherwise the fallback name.
[[nodiscard]] std::string dropped_image_name(std::string_view path);

// Bytes read from a file, in a buffer that is not zeroed before the read fills it.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// The second half of a read: everything from the open descriptor `fd` of a regular file whose
// size fstat reported as `size_at_fstat` (at most the limit), reading no more than the limit
// plus one byte. A file that grew past the limit since fstat is refused as too large.
[[nodiscard]] Result<FileBytes> read_open_file(int fd, std::uint64_t size_at_fstat);

// The whole command: consumes the path's authorization, opens the file once and reads it through
// that one descriptor, and answers the result JSON text or the message of the first failure.
[[nodiscard]] Result<std::string> read_dropped_image(DropAuthorization& authorization,
                                                     std::string_view path, Clock& clock);

// The command body for the bridge. It takes the DropAuthorization registered in the shared
// state (none registered: nothing was dropped) and reads moments from `clock`.
[[nodiscard]] std::shared_ptr<bridge::DroppedImageReader> dropped_image_reader(
    std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>());

}  // namespace lumenote::drop
