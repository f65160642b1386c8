// Downloading a pending update: the archive is fetched into memory with progress messages to
// the page, and kept only when its minisign signature verifies against the build's key.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/bridge/resource_table.h"
#include "core/updater/update_check.h"

namespace lumenote::updater {

// A larger archive is refused rather than held in memory: a broken server cannot exhaust it.
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{1} << 30;  // 1 GiB

// "The resource id {} is invalid."
[[nodiscard]] std::string invalid_resource_message(std::uint64_t rid);

// A downloaded archive whose signature verified, held until an installation consumes it.
struct DownloadedUpdate final : bridge::Resource {
  explicit DownloadedUpdate(std::vector<std::uint8_t> archive) : bytes(std::move(archive)) {}
  std::vector<std::uint8_t> bytes;
};

// The download's own options. Headers given here replace the check's entirely (pairs of the
// same name are all sent); a time limit covers the whole request.
struct DownloadRequest {
  std::optional<std::vector<net::Header>> headers;
  std::optional<std::chrono::milliseconds> timeout;
};

// Validates download header pairs in order (no merging); fails with the header messages.
[[nodiscard]] Result<std::vector<net::Header>> download_headers(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// "Content-Length" as the page is told it: a plain decimal number with an optional leading
// "+" that fits 64 bits, else nothing.
[[nodiscard]] std::optional<std::uint64_t> announced_length(const std::optional<std::string>& text);

// "404 Not Found": the status and its standard reason phrase.
[[nodiscard]] std::string status_with_reason(int status);

// The progress messages, each one JSON object.
[[nodiscard]] std::string started_event(std::optional<std::uint64_t> content_length);
[[nodiscard]] std::string progress_event(std::size_t chunk_length);
[[nodiscard]] std::string finished_event();

// Receives each progress message as it happens, on the downloading thread.
using ProgressEvents = std::function<void(const std::string& message_json)>;

// GET the update's archive into one buffer, sending Started / Progress per piece / Finished.
[[nodiscard]] Result<std::vector<std::uint8_t>> fetch_archive(const UpdaterContext& context,
                                                              const PendingUpdate& update,
                                                              const DownloadRequest& request,
                                                              const ProgressEvents& events);

// fetch_archive, then the signature verified. Works on `update` as given (the caller passes a
// copy).
[[nodiscard]] Result<std::vector<std::uint8_t>> download_update(const UpdaterContext& context,
                                                                const PendingUpdate& update,
                                                                const DownloadRequest& request,
                                                                const ProgressEvents& events);

}  // namespace lumenote::updater
