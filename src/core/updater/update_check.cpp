#include "core/updater/update_check.h"

#include <algorithm>

#include "core/base/ascii.h"
#include "core/base/json_writer.h"
#include "core/updater/endpoint.h"
#include "core/updater/manifest.h"

namespace lumenote::updater {
namespace {

bool has_header(const std::vector<net::Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const net::Header& header) { return ascii::iequal(header.name, name); });
}

// One endpoint's answer: its status, and its body when it is a 2xx other than 204.
class ManifestReceiver final : public net::ResponseReceiver {
 public:
  net::Verdict on_head(const net::ResponseHead& head) override {
    status_ = head.status;
    // wants_body() reads status_, so the status must be stored before this test.
    if (!wants_body()) return net::Verdict::stop;
    if (head.content_length && *head.content_length > kMaxManifestBytes) {
      too_large_ = true;
      return net::Verdict::stop;
    }
    return net::Verdict::read_on;
  }
  net::Verdict on_chunk(std::string_view bytes) override {
    // The announced length may be missing, so the limit is enforced on the bytes received as well.
    // The sum is tested before appending: body_ can reach exactly 1 MiB but never exceed it.
    if (body_.size() + bytes.size() > kMaxManifestBytes) {
      too_large_ = true;
      return net::Verdict::stop;
    }
    body_.append(bytes);
    return net::Verdict::read_on;
  }

  [[nodiscard]] int status() const noexcept { return status_; }
  [[nodiscard]] bool wants_body() const noexcept { return status_ >= 200 && status_ < 300 && status_ != 204; }
  [[nodiscard]] bool too_large() const noexcept { return too_large_; }
  [[nodiscard]] const std::string& body() const noexcept { return body_; }

 private:
  int status_ = 0;
  bool too_large_ = false;
  std::string body_;
};

struct Found {
  ReleaseManifest release;
  nlohmann::json raw;
};

// The check loop over the endpoints: a release, no update (204), or the failure.
Result<std::optional<Found>> ask_endpoints(const UpdaterContext& context, const UpdaterPlatform& platform,
                                           const CheckRequest& request, std::string_view target) {
  const auto headers = with_default_headers(request.headers, "application/json", context.current_version);
  std::optional<std::string> last_error;
  for (const auto& endpoint : context.settings.endpoints) {
    auto address = substitute_endpoint(endpoint, context.current_version, target, platform);
    if (!address) return fail(std::move(address).error());
    auto client = net::HttpClient::create(update_client_options(context, request.proxy));
    if (!client) return fail(std::move(client).error());

    ManifestReceiver receiver;
    const auto exchange = client->get(std::string(address->href()), headers,
                                      request.timeout.value_or(net::kNoTimeLimit), receiver);
    if (exchange.end == net::ExchangeEnd::failed_before_head) {
      last_error = transport_failure(address->href(), exchange.detail);
      continue;
    }
    if (receiver.status() == 204) return std::optional<Found>();
    if (!receiver.wants_body()) continue;  // outside 2xx: the next endpoint, last error kept
    if (receiver.too_large()) {
      return fail(decoding_failure(exchange.final_url, "the release JSON is larger than 1 MiB"));
    }
    if (exchange.end != net::ExchangeEnd::complete) {
      return fail(decoding_failure(exchange.final_url, exchange.detail));
    }
    auto parsed = parse_manifest_json(receiver.body());
    if (!parsed) return fail(decoding_failure(exchange.final_url, parsed.error()));
    auto release = read_release_manifest(*parsed);
    if (!release) {
      last_error = std::move(release).error();
      continue;
    }
    return std::optional<Found>(Found{std::move(*release), std::move(parsed->value)});
  }
  if (last_error) return fail(std::move(*last_error));
  return fail(std::string(kNoValidRelease));
}

}  // namespace

std::string user_agent(std::string_view version) { return "lumenote-updater/" + std::string(version); }

std::vector<net::Header> with_default_headers(std::vector<net::Header> headers, std::string_view accept,
                                              std::string_view version) {
  if (!has_header(headers, "Accept")) headers.push_back({"Accept", std::string(accept)});
  if (!has_header(headers, "User-Agent")) headers.push_back({"User-Agent", user_agent(version)});
  return headers;
}

net::ClientOptions update_client_options(const UpdaterContext& context, const std::optional<std::string>& proxy) {
  auto options = context.network;
  options.max_redirects = kMaxRedirects;
  // Assigned even when the request names no proxy, so the request's choice always replaces the one
  // in context.network.
  options.proxy = proxy;
  options.stall_limit = context.stall_limit;
  options.connect_timeout = context.stall_limit;
  return options;
}

std::string transport_failure(std::string_view url, std::string_view detail) {
  return "error sending request for url (" + std::string(url) + "): " + std::string(detail);
}

std::string decoding_failure(std::string_view url, std::string_view detail) {
  return "error decoding response body for url (" + std::string(url) + "): " + std::string(detail);
}

bool is_header_name(std::string_view name) {
  constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kTokenPunctuation.find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters. They are allowed here, and so is an empty value.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

Result<std::vector<net::Header>> merge_headers(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<net::Header> headers;
  for (const auto& pair : pairs) {
    const std::string& name = pair.first;
    if (!is_header_name(name)) return fail(std::string(kInvalidHeaderName));
    if (!is_header_value(pair.second)) return fail(std::string(kInvalidHeaderValue));
    const auto same = std::find_if(headers.begin(), headers.end(),
                                   [&](const net::Header& header) { return ascii::iequal(header.name, name); });
    // The replacement keeps the earlier pair's position but takes the later spelling: "X-A: 1",
    // "B: 2", "x-a: 3" becomes "x-a: 3", "B: 2".
    if (same != headers.end()) {
      *same = {name, pair.second};
    } else {
      headers.push_back({name, pair.second});
    }
  }
  return headers;
}

bool is_update(const SemVer& current, const SemVer& release, bool allow_downgrades) {
  // With downgrades allowed, any difference counts, older versions included. Otherwise the release
  // must sort higher, which build metadata alone can achieve: 1.2.0+b1 is an update of 1.2.0.
  return allow_downgrades ? !(release == current) : compare(release, current) > 0;
}

Result<std::optional<PendingUpdate>> check_for_update(const UpdaterContext& context,
                                                      const CheckRequest& request) {
  if (context.settings.endpoints.empty()) return fail(std::string(kNoEndpoints));
  auto location = context.install_location();
  if (!location) return fail(std::move(location).error());
  auto current = parse_semver(context.current_version);
  if (!current) return fail("the running version is not a semantic version: " + current.error());

  const UpdaterPlatform platform = context.platform();
  const std::string target = request.target.value_or(platform.os);
  auto found = ask_endpoints(context, platform, request, target);
  if (!found) return fail(std::move(found).error());
  if (!*found) return std::optional<PendingUpdate>();
  auto& [release, raw] = **found;
  if (!is_update(*current, release.version, request.allow_downgrades)) return std::optional<PendingUpdate>();

  auto entry = choose_platform_entry(release, request.target, platform);
  if (!entry) return fail(std::move(entry).error());
  if (release.pub_date && !format_rfc3339(*release.pub_date)) return fail(std::string(kDateNotWritable));

  PendingUpdate update;
  update.current_version = to_string(*current);
  update.version = to_string(release.version);
  update.date = release.pub_date;
  update.body = std::move(release.notes);
  update.download_url = std::move(entry->url);
  update.signature = std::move(entry->signature);
  // The page's target picks a manifest entry, never the platform the archive must be built
  // for: that is this client's own, whatever the page asked.
  update.platform_keys = fallback_platform_keys(platform);
  update.raw_json = std::move(raw);
  update.target = target;
  update.install_location = std::move(*location);
  update.headers = request.headers;
  update.proxy = request.proxy;
  update.public_key = context.settings.public_key;
  return std::optional<PendingUpdate>(std::move(update));
}

Result<std::string> check_result_json(bridge::ResourceId rid, const PendingUpdate& update) {
  json::Writer writer;
  writer.begin_object().key("rid").value(std::uint64_t{rid});
  writer.key("currentVersion").value(update.current_version);
  writer.key("version").value(update.version);
  writer.key("date");
  if (update.date) {
    auto text = format_rfc3339(*update.date);
    if (!text) return fail(std::string(kDateNotWritable));
    writer.value(*text);
  } else {
    writer.null();
  }
  writer.key("body");
  if (update.body) {
    writer.value(*update.body);
  } else {
    writer.null();
  }
  // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD for the bad bytes
  // instead, so odd text in a manifest cannot abort the result. Indent -1 keeps it on one line.
  writer.key("rawJson").raw(update.raw_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  writer.end_object();
  return std::move(writer).take();
}

}  // namespace lumenote::updater
