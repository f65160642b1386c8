/*
 * Downloads a pending update's archive over HTTP into one memory buffer and checks its signature.
 * download_update calls fetch_archive, whose HTTP client calls back into ArchiveReceiver, first
 * with the response head and then with each piece of the body. The receiver collects status,
 * announced length and bytes, and fetch_archive reads them after the exchange to pick an error or
 * hand over the buffer. Bytes from fetch_archive alone are unverified; download_update returns
 * them only after verify_release succeeds. The remaining functions check headers and build the
 * texts and JSON messages.
 */
#include "core/updater/update_download.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "core/base/json_writer.h"
#include "core/updater/signed_release.h"

namespace lumenote::updater {
namespace {

// Asks for 2 MiB pages under a large buffer that is about to be filled: each first touch of a
// 4 KiB page is a fault, and hundreds of megabytes of faults cost more than the transfer.
void prefer_huge_pages(void* data, std::size_t size) {
  // Only whole 2 MiB pages inside the buffer are advised, so begin rounds up and end rounds down.
  // A 5 MiB buffer starting at address 1 MiB spans 1 to 6 MiB and gets advice for 2 to 6 MiB.
  constexpr std::uintptr_t kHuge = 2U << 20U;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  // A small buffer may hold no whole huge page, leaving end at or below begin; the unsigned
  // difference would then wrap. The result of madvise is ignored because this is a hint, and
  // ordinary pages work too.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Streams the body into one buffer, telling the page about each piece.
class ArchiveReceiver final : public net::ResponseReceiver {
 public:
  explicit ArchiveReceiver(const ProgressEvents& events) : events_(events) {}

  net::Verdict on_head(const net::ResponseHead& head) override {
    // Stored before any early return, so fetch_archive can name the status that made the receiver
    // stop.
    status_ = head.status;
    if (status_ < 200 || status_ > 299) return net::Verdict::stop;
    length_ = announced_length(head.content_length_text);
    // Tested before the reserve below, so an oversized announcement never becomes an allocation.
    // Exactly 1 GiB still passes.
    if (length_ && *length_ > kMaxArchiveBytes) {
      too_large_ = true;
      return net::Verdict::stop;
    }
    // One buffer for the whole archive, sized up front when the server says how large.
    if (length_) {
      bytes_.reserve(static_cast<std::size_t>(*length_));
      prefer_huge_pages(bytes_.data(), bytes_.capacity());
    }
    return net::Verdict::read_on;
  }

  net::Verdict on_chunk(std::string_view piece) override {
    // The announced length may be missing or too small, so the running total is checked as well,
    // before the piece is stored. With 10 bytes left under the limit, a piece of 10 is accepted
    // and one of 11 stops the transfer.
    if (bytes_.size() + piece.size() > kMaxArchiveBytes) {
      too_large_ = true;
      return net::Verdict::stop;
    }
    // Started waits for the first accepted piece, so a body that delivers none leads to Finished
    // with no Started before it.
    if (!started_) {
      started_ = true;
      events_(started_event(length_));
    }
    // Carries this piece's size, not a running total; the page has to add the sizes up itself.
    events_(progress_event(piece.size()));
    const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
    bytes_.insert(bytes_.end(), data, data + piece.size());
    return net::Verdict::read_on;
  }

  [[nodiscard]] int status() const noexcept { return status_; }
  [[nodiscard]] bool too_large() const noexcept { return too_large_; }
  // Callable only on an rvalue because it moves the buffer out; take it last.
  [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  // A reference, so the callback must outlive the receiver. fetch_archive ensures this by keeping
  // the receiver local.
  const ProgressEvents& events_;
  int status_ = 0;
  std::optional<std::uint64_t> length_;
  bool started_ = false;
  bool too_large_ = false;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::string invalid_resource_message(std::uint64_t rid) {
  return "The resource id " + std::to_string(rid) + " is invalid.";
}

Result<std::vector<net::Header>> download_headers(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<net::Header> headers;
  for (const auto& pair : pairs) {
    // The first bad pair ends the loop, and a pair wrong in both halves is reported for its name.
    if (!is_header_name(pair.first)) return fail(std::string(kInvalidHeaderName));
    if (!is_header_value(pair.second)) return fail(std::string(kInvalidHeaderValue));
    headers.push_back({pair.first, pair.second});
  }
  return headers;
}

std::optional<std::uint64_t> announced_length(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // One sign is dropped: "+12" gives 12, while "+", "++1" and "-5" give nothing. Malformed text
  // counts the same as a missing header, so the download goes on without a known length.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, a digit 5 reaches
    // exactly UINT64_MAX and passes, while a digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string status_with_reason(int status) {
  static const std::pair<int, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"},
      {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  // A code outside the table still yields a usable text, such as "599 <unknown status code>".
  return std::to_string(status) + " <unknown status code>";
}

std::string started_event(std::optional<std::uint64_t> content_length) {
  json::Writer writer;
  writer.begin_object().key("event").value("Started").key("data").begin_object().key("contentLength");
  if (content_length) {
    writer.value(*content_length);
  } else {
    // The key is written even when the length is unknown:
    // {"event":"Started","data":{"contentLength":null}}.
    writer.null();
  }
  writer.end_object().end_object();
  return std::move(writer).take();
}

std::string progress_event(std::size_t chunk_length) {
  json::Writer writer;
  writer.begin_object().key("event").value("Progress").key("data").begin_object();
  writer.key("chunkLength").value(std::uint64_t{chunk_length}).end_object().end_object();
  return std::move(writer).take();
}

std::string finished_event() { return R"({"event":"Finished"})"; }

Result<std::vector<std::uint8_t>> fetch_archive(const UpdaterContext& context, const PendingUpdate& update,
                                                const DownloadRequest& request, const ProgressEvents& events) {
  // Only absent request headers fall back to the record's; an empty list given by the page still
  // replaces them.
  const auto headers = with_default_headers(request.headers.value_or(update.headers), "application/octet-stream",
                                            context.current_version);
  auto client = net::HttpClient::create(update_client_options(context, update.proxy));
  if (!client) return fail(std::move(client).error());

  ArchiveReceiver receiver(events);
  const auto exchange =
      client->get(update.download_url, headers, request.timeout.value_or(net::kNoTimeLimit), receiver);
  // This comes first because without a head the receiver's status is still 0 and would be reported
  // as an unknown status code.
  if (exchange.end == net::ExchangeEnd::failed_before_head) {
    return fail(transport_failure(update.download_url, exchange.detail));
  }
  // The receiver's own reasons for stopping are tested before the general incomplete case below,
  // which would otherwise hide a bad status or an oversized archive behind a transport detail.
  if (receiver.status() < 200 || receiver.status() > 299) {
    return fail("`Download request failed with status: " + status_with_reason(receiver.status()) + "`");
  }
  if (receiver.too_large()) {
    return fail(decoding_failure(exchange.final_url, "the update archive is larger than 1 GiB"));
  }
  if (exchange.end != net::ExchangeEnd::complete) {
    return fail(decoding_failure(exchange.final_url, exchange.detail));
  }
  // Marks the end of the transfer, not acceptance of the update: the signature is checked
  // afterwards, so the command can still be rejected once the page has seen Finished.
  events(finished_event());
  return std::move(receiver).take();
}

Result<std::vector<std::uint8_t>> download_update(const UpdaterContext& context, const PendingUpdate& update,
                                                  const DownloadRequest& request, const ProgressEvents& events) {
  auto bytes = fetch_archive(context, update, request, events);
  if (!bytes) return bytes;
  auto verified =
      verify_release(update.public_key, update.signature, *bytes, {update.version, update.platform_keys});
  // On failure the caller gets only the error; the downloaded bytes are dropped with the local
  // result.
  if (!verified) return fail(std::move(verified).error());
  return bytes;
}

}  // namespace lumenote::updater
