// "plugin:updater|check": asks the update servers, in order, whether a newer release exists,
// and leaves the record of a found one (PendingUpdate) for the download that may follow.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/bridge/resource_table.h"
#include "core/config/shell_config.h"
#include "core/net/http_client.h"
#include "core/updater/platform.h"
#include "core/updater/rfc3339.h"
#include "core/updater/semver.h"

namespace lumenote::updater {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kDateNotWritable = "Failed to format date";
inline constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";
inline constexpr int kMaxRedirects = 10;
// A manifest is a few hundred bytes; a larger body than this is a broken server.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// A request that receives nothing for this long fails even without a time limit.
inline constexpr std::chrono::milliseconds kStallLimit{60'000};

// What the updater knows beyond a call's arguments.
struct UpdaterContext {
  config::UpdaterSettings settings;
  std::string current_version;  // canonical semantic version text of the running program
  // This build's platform, asked by each check on its task thread: the bundle type may need
  // the package manager's answer (PackageOwnership), which start-up must not wait for.
  std::function<UpdaterPlatform()> platform = this_platform;
  // The installed application's folder, or why it cannot be told. Asked before any request.
  std::function<Result<std::string>()> install_location;
  // Roots for update servers (null: the system's trust store) and the test seam of the client.
  net::ClientOptions network;
  std::chrono::milliseconds stall_limit = kStallLimit;
};

// "lumenote-updater/<version>": the User-Agent of update traffic.
[[nodiscard]] std::string user_agent(std::string_view version);

// What every update request shares, the check's and the download's.
// `headers` plus "Accept: <accept>" and our User-Agent, each unless the page gave one.
[[nodiscard]] std::vector<net::Header> with_default_headers(std::vector<net::Header> headers,
                                                            std::string_view accept,
                                                            std::string_view version);
// A client for one update request: verified TLS, 10 redirects to https, the proxy, the stall rule.
[[nodiscard]] net::ClientOptions update_client_options(const UpdaterContext& context,
                                                       const std::optional<std::string>& proxy);
// "error sending request for url (<url>): <detail>" and
// "error decoding response body for url (<url>): <detail>".
[[nodiscard]] std::string transport_failure(std::string_view url, std::string_view detail);
[[nodiscard]] std::string decoding_failure(std::string_view url, std::string_view detail);

// Header checks of HTTP field syntax: a token name, a value without CR, LF, NUL or other
// control characters except tab.
[[nodiscard]] bool is_header_name(std::string_view name);
[[nodiscard]] bool is_header_value(std::string_view value);

// The page's header pairs in order, a later pair replacing an earlier one of the same name
// (names compared without case); fails with the header messages.
[[nodiscard]] Result<std::vector<net::Header>> merge_headers(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// The check's arguments, validated.
struct CheckRequest {
  std::vector<net::Header> headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;  // an absolute URL
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

// The record a positive check leaves in the page's resource table.
struct PendingUpdate final : bridge::Resource {
  std::string current_version;
  std::string version;
  std::optional<DateTime> date;
  std::optional<std::string> body;
  std::string download_url;
  std::string signature;
  // The platform keys the archive's signature may name: this client's fuller and shorter keys,
  // whichever manifest entry (the page's target included) offered it.
  std::vector<std::string> platform_keys;
  nlohmann::json raw_json;
  std::string target;
  std::string install_location;
  std::vector<net::Header> headers;  // as the page gave them: no Accept or User-Agent of ours
  std::optional<std::string> proxy;
  std::string public_key;
  std::optional<std::chrono::milliseconds> timeout;  // for the download; none after a check
};

// Whether `release` counts as an update of `current`.
[[nodiscard]] bool is_update(const SemVer& current, const SemVer& release, bool allow_downgrades);

// The whole check. Nothing (no update), a PendingUpdate, or the message of the failure.
[[nodiscard]] Result<std::optional<PendingUpdate>> check_for_update(const UpdaterContext& context,
                                                                    const CheckRequest& request);

// The page's result for a record stored under `rid`: rid, currentVersion, version, date, body,
// rawJson (object members in ascending key order). Fails with kDateNotWritable.
[[nodiscard]] Result<std::string> check_result_json(bridge::ResourceId rid, const PendingUpdate& update);

}  // namespace lumenote::updater
