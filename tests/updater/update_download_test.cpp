// Downloading a pending update as the page meets it: "plugin:updater|download" after a check,
// against loopback HTTPS servers, with archives signed by the minisign tool.
#include <fstream>
#include <chrono>
#include <functional>
#include <random>
#include <stop_token>
#include <thread>

#include "core/base/base64.h"
#include "core/updater/test_key.h"
#include "core/updater/update_download.h"
#include "support/release_signing.h"
#include "updater/updater_fixture.h"

namespace lumenote::updater {
namespace {

using bridge::Settlement;
using nlohmann::json;
using testing::http_response;
using testing::RecordedRequest;
using testing::ResponseStream;
using testing_support::address_of;
using testing_support::serve;

// An update server: the manifest at /latest.json points at /archive, which `archive` answers.
struct UpdateServer {
  // The handler captures this and reads server and signed_bytes_ only when a request arrives, so
  // it does no harm that signed_bytes_ is initialised after the server. The object must stay where
  // it was built, though: after a move the handler would still point at the old one.
  explicit UpdateServer(std::string signed_bytes, testing::Handler archive)
      : server(serve([this, archive = std::move(archive)](const RecordedRequest& request, ResponseStream& out) {
          if (request.target == "/latest.json") {
            out.write(http_response(200, json({{"version", "0.2.0"},
                                               {"url", address_of(*server, "/archive")},
                                               {"signature", base64::encode(testing::minisign_tool_signature(
                                                   signed_bytes_, testing::release_comment("0.2.0", "linux-x86_64-portable")))}})
                                             .dump()));
          } else {
            archive(request, out);
          }
        })),
        signed_bytes_(std::move(signed_bytes)) {}

  // Leaves out the manifest requests, so a check does not change the count, and keeps the order in
  // which the server recorded them.
  [[nodiscard]] std::vector<RecordedRequest> archive_requests() const {
    std::vector<RecordedRequest> found;
    for (const auto& request : server->requests()) {
      if (request.target == "/archive") found.push_back(request);
    }
    return found;
  }

  std::unique_ptr<testing::TlsTestServer> server;
  // What the manifest's signature covers, which need not be what the archive handler sends: a test
  // makes a tampered download by giving the two different bytes.
  std::string signed_bytes_;
};

// Answers 200 with the pieces written one at a time. The announced length is their sum, and 0 when
// there are none. Without that header the client can tell the end of the body only by the
// connection closing, which is why "Connection: close" is sent.
testing::Handler body_in_pieces(std::vector<std::string> pieces, bool announce_length = true) {
  return [pieces = std::move(pieces), announce_length](const RecordedRequest&, ResponseStream& out) {
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.size();
    out.write("HTTP/1.1 200 OK\r\n" +
              (announce_length ? "Content-Length: " + std::to_string(total) + "\r\n" : std::string()) +
              "Connection: close\r\n\r\n");
    for (const auto& piece : pieces) {
      out.write(piece);
      out.pause(std::chrono::milliseconds(150));  // each piece arrives on its own
    }
  };
}

class UpdateDownload : public testing_support::UpdaterServiceTest {
 protected:
  void SetUp() override {
    UpdaterServiceTest::SetUp();
    public_key = base64::encode(testing::read_file(testing::kTestKeys / "test.pub"));
  }

  // A check against `server` that finds its release; the pending update's handle.
  bridge::ResourceId checked(const UpdateServer& update, json args = json::object()) {
    const auto settled = call("plugin:updater|check", std::move(args), {address_of(*update.server, "/latest.json")});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(settled.kind, Settlement::Kind::value) << settled.json;
    return json::parse(settled.json)["rid"].get<bridge::ResourceId>();
  }

  // Clears earlier pushes first, so events() afterwards holds the messages of this download alone.
  // A check made while the arguments are built has already run by then.
  Settlement download(json args) {
    pusher->clear();
    return call("plugin:updater|download", std::move(args));
  }

  // The messages of channel 7, in order.
  std::vector<json> events() {
    std::vector<json> messages;
    for (const auto& push : pusher->pushed()) {
      const auto parsed = json::parse(push);
      // Applies to every push since the last clear, so a message on another channel fails the
      // test.
      EXPECT_EQ(parsed["channel"], 7);
      messages.push_back(parsed["message"]);
    }
    return messages;
  }

  // Takes json rather than a number so that nullptr can stand for a length the server did not
  // announce.
  static json started(json length) { return {{"event", "Started"}, {"data", {{"contentLength", length}}}}; }
  static json progress(std::size_t length) { return {{"event", "Progress"}, {"data", {{"chunkLength", length}}}}; }
  static json finished() { return {{"event", "Finished"}}; }
  static json channel() { return {{"__channel", 7}}; }
};

TEST_F(UpdateDownload, PiecesArriveAsProgressAndTheVerifiedArchiveIsKept) {
  const std::vector<std::string> pieces = {"first piece ", "second piece ", "third"};
  UpdateServer update("first piece second piece third", body_in_pieces(pieces));
  const auto rid = checked(update);

  const auto settled = download({{"rid", rid}, {"onEvent", channel()}});
  ASSERT_EQ(settled.kind, Settlement::Kind::value) << settled.json;
  const auto bytes_rid = json::parse(settled.json).get<bridge::ResourceId>();
  EXPECT_NE(bytes_rid, rid);
  // One Progress for each piece depends on the pauses in body_in_pieces; pieces written back to
  // back could be read together and reported as one. The lengths add up to the announced total: 12
  // + 13 + 5 = 30.
  const std::vector<json> expected = {started(30), progress(12), progress(13), progress(5), finished()};
  EXPECT_EQ(events(), expected);
  // The lookup names the record's type as well as its handle, so this also shows that the new
  // handle holds a download and not another pending update.
  const auto downloaded = resources().get<DownloadedUpdate>(bytes_rid);
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(std::string(downloaded->bytes.begin(), downloaded->bytes.end()), "first piece second piece third");
  // The pending update stays, and can be downloaded again.
  EXPECT_TRUE(resources().get<PendingUpdate>(rid));
  EXPECT_EQ(download({{"rid", rid}, {"onEvent", channel()}}).kind, Settlement::Kind::value);
}

TEST_F(UpdateDownload, WithoutALengthTheStartHasNullAndAnEmptyBodyOnlyFinishes) {
  UpdateServer unannounced("abc", body_in_pieces({"abc"}, false));
  auto settled = download({{"rid", checked(unannounced)}, {"onEvent", channel()}});
  EXPECT_EQ(settled.kind, Settlement::Kind::value) << settled.json;
  EXPECT_EQ(events(), (std::vector<json>{started(nullptr), progress(3), finished()}));

  // With no pieces the server announces length 0 and sends no body, and no Started is pushed.
  // Finished still comes although the call fails: it marks the end of the transfer, not a verified
  // archive.
  UpdateServer empty("abc", body_in_pieces({}));
  settled = download({{"rid", checked(empty)}, {"onEvent", channel()}});
  EXPECT_EQ(settled, Settlement::error_message("The signature verification failed"));
  EXPECT_EQ(events(), (std::vector<json>{finished()}));
}

TEST_F(UpdateDownload, FailuresLeaveNoDownloadBehind) {
  UpdateServer missing("abc", [](const RecordedRequest&, ResponseStream& out) {
    out.write(http_response(404, "gone"));
  });
  // The body has the same length as the signed "abc", so the transfer itself looks complete and
  // only the signature can tell the difference. That is why the full run of events is expected
  // before the error.
  UpdateServer tampered("abc", body_in_pieces({"abd"}));
  struct Row {
    const char* name;
    UpdateServer* server;
    std::string expected;
    std::vector<json> events;
  };
  const Row rows[] = {
      {"404", &missing, "`Download request failed with status: 404 Not Found`", {}},
      {"a flipped byte", &tampered, "The signature verification failed", {started(3), progress(3), finished()}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Counted before the check, which runs while the arguments of download are being built, so the
    // check's own record accounts for the one added below.
    const auto before = resources().size();
    EXPECT_EQ(download({{"rid", checked(*row.server)}, {"onEvent", channel()}}),
              Settlement::error_message(row.expected));
    EXPECT_EQ(events(), row.events);
    EXPECT_EQ(resources().size(), before + 1);  // the check's record only
  }
}

TEST_F(UpdateDownload, HandlesThatNameNoPendingUpdateAreInvalid) {
  UpdateServer update("abc", body_in_pieces({"abc"}));
  const auto rid = checked(update);
  const auto bytes_rid = json::parse(download({{"rid", rid}, {"onEvent", channel()}}).json).get<bridge::ResourceId>();
  EXPECT_EQ(download({{"rid", 999}, {"onEvent", channel()}}),
            Settlement::error_message("The resource id 999 is invalid."));
  // This handle exists but names a downloaded archive. It is refused in the same words as 999,
  // which names nothing.
  EXPECT_EQ(download({{"rid", bytes_rid}, {"onEvent", channel()}}),
            Settlement::error_message("The resource id " + std::to_string(bytes_rid) + " is invalid."));
  // Arguments are read before the record is looked up; a bad header fails before any traffic.
  const auto requests_before = update.archive_requests().size();
  EXPECT_EQ(download({{"rid", rid}, {"onEvent", channel()}, {"headers", json::array({json::array({"A B", "x"})})}}),
            Settlement::error_message("invalid HTTP header name"));
  // The handle is valid in this call, so the error can only be about the channel, given here as a
  // bare number instead of the object form.
  EXPECT_TRUE(download({{"rid", rid}, {"onEvent", 7}}).json.find("expected a channel") != std::string::npos);
  EXPECT_TRUE(download({{"rid", -1}, {"onEvent", channel()}}).json.starts_with("\"invalid args `rid`"));
  // The count before already includes the one good download above; none of the calls with bad
  // arguments added to it.
  EXPECT_EQ(update.archive_requests().size(), requests_before);
}

TEST_F(UpdateDownload, TheDownloadsHeadersReplaceTheChecksEntirely) {
  UpdateServer update("abc", body_in_pieces({"abc"}));
  const auto rid = checked(update, {{"headers", json::array({json::array({"X-Token", "from-check"})})}});

  // Three downloads of one record: without headers, with the page's own, and without again. The
  // third shows that the headers of the second served that call only and were not stored.
  ASSERT_EQ(download({{"rid", rid}, {"onEvent", channel()}}).kind, Settlement::Kind::value);
  ASSERT_EQ(download({{"rid", rid},
                      {"onEvent", channel()},
                      {"headers", json::array({json::array({"X-Part", "1"}), json::array({"X-Part", "2"}),
                                               json::array({"Accept", "*/*"})})}})
                .kind,
            Settlement::Kind::value);
  ASSERT_EQ(download({{"rid", rid}, {"onEvent", channel()}}).kind, Settlement::Kind::value);
  const auto requests = update.archive_requests();
  ASSERT_EQ(requests.size(), 3U);
  const auto names_and_values = [](const RecordedRequest& request) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& header : request.headers) {
      // Host names the server and is chosen by neither the page nor the updater, so it is left
      // out. The other headers are compared in the order they were sent.
      if (header.first != "Host") headers.push_back(header);
    }
    return headers;
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // With no Accept from the page, the updater adds its own after the check's headers, then its
  // User-Agent with the running version.
  EXPECT_EQ(names_and_values(requests[0]), (Headers{{"X-Token", "from-check"},
                                                    {"Accept", "application/octet-stream"},
                                                    {"User-Agent", "lumenote-updater/0.1.6"}}));
  // Pairs of the same name are all sent; the page's Accept stands.
  EXPECT_EQ(names_and_values(requests[1]),
            (Headers{{"X-Part", "1"}, {"X-Part", "2"}, {"Accept", "*/*"}, {"User-Agent", "lumenote-updater/0.1.6"}}));
  // The stored record kept the check's headers.
  EXPECT_EQ(requests[2].header("X-Token"), "from-check");
}

TEST_F(UpdateDownload, TimeLimitsAndStallsEndTheDownload) {
  // Sends one of three announced bytes and then holds the connection for 10 s, long enough for the
  // client's own limits to end both downloads first.
  UpdateServer stalled("abc", [](const RecordedRequest&, ResponseStream& out) {
    out.write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na");
    out.pause(std::chrono::seconds(10));
  });
  const auto rid = checked(stalled);
  const auto with_limit = download({{"rid", rid}, {"onEvent", channel()}, {"timeout", 500}});
  // Only the start is compared, because the message goes on with the URL. The leading quote
  // belongs to the JSON text of the error string.
  EXPECT_TRUE(with_limit.json.starts_with("\"error decoding response body for url (")) << with_limit.json;
  // This download passes no timeout, so the stall limit is what ends it. The limit is changed
  // after the check and still applies to the next call; its 1000 ms appears as "1 s" in the
  // message.
  stall_limit = std::chrono::milliseconds(1000);
  const auto stalled_body = download({{"rid", rid}, {"onEvent", channel()}});
  EXPECT_TRUE(stalled_body.json.ends_with("no data received for 1 s\"")) << stalled_body.json;
}

TEST_F(UpdateDownload, InstallTakesTheDownloadOnceAndKeepsThePendingUpdate) {
  std::vector<std::string> installed;
  // Records the version and the bytes handed over instead of installing, so the test can see both
  // what was installed and how often.
  install = [&installed](const PendingUpdate& update, std::span<const std::uint8_t> archive) -> Result<void> {
    installed.push_back(update.version + ":" + std::string(archive.begin(), archive.end()));
    return {};
  };
  UpdateServer update("abc", body_in_pieces({"abc"}));
  const auto rid = checked(update);
  const auto bytes_rid = json::parse(download({{"rid", rid}, {"onEvent", channel()}}).json).get<bridge::ResourceId>();
  const auto invalid = [](bridge::ResourceId id) {
    return Settlement::error_message("The resource id " + std::to_string(id) + " is invalid.");
  };
  // Each handle must name its own kind of record.
  EXPECT_EQ(call("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", rid}}), invalid(rid));
  // Now the download handle is right and the update handle is wrong, so the error names the
  // update's side.
  EXPECT_EQ(call("plugin:updater|install", {{"updateRid", bytes_rid}, {"bytesRid", bytes_rid}}), invalid(bytes_rid));
  EXPECT_TRUE(installed.empty());

  EXPECT_EQ(call("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", bytes_rid}}), Settlement::value_of("null"));
  EXPECT_EQ(installed, std::vector<std::string>{"0.2.0:abc"});
  // The same call as the one that just succeeded: the install used up the download, so its handle
  // is now the invalid one, while the pending update is still there.
  EXPECT_EQ(call("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", bytes_rid}}), invalid(bytes_rid));
  EXPECT_TRUE(resources().get<PendingUpdate>(rid));

  // A failed install keeps the download for another try.
  install = [](const PendingUpdate&, std::span<const std::uint8_t>) -> Result<void> {
    return fail(std::string("Failed to move the new app into place"));
  };
  // A fresh download is needed, since the successful install consumed the earlier one. The pending
  // update can supply it without a new check.
  const auto again = json::parse(download({{"rid", rid}, {"onEvent", channel()}}).json).get<bridge::ResourceId>();
  EXPECT_EQ(call("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", again}}),
            Settlement::error_message("Failed to move the new app into place"));
  EXPECT_TRUE(resources().get<DownloadedUpdate>(again));
  // download_and_install installs what it verified and keeps nothing.
  const auto before = resources().size();
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", channel()}}),
            Settlement::error_message("Failed to move the new app into place"));
  EXPECT_EQ(resources().size(), before);
}

// A build that trusts the published test key and is not a test build downloads and verifies,
// but hands nothing to the installer.
TEST_F(UpdateDownload, ABuildThatIsNotATestBuildInstallsNothingVerifiedWithTheTestKey) {
  // Counts calls to the installer across both routes, the combined command and the separate
  // download and install.
  int installs = 0;
  install = [&installs](const PendingUpdate&, std::span<const std::uint8_t>) -> Result<void> {
    ++installs;
    return {};
  };
  test_build = false;
  UpdateServer update("abc", body_in_pieces({"abc"}));
  const auto rid = checked(update);
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", channel()}}),
            Settlement::error_message(std::string(kTestKeyRefusal)));
  // The download on its own must succeed here: an error would settle as a string, and reading that
  // as a handle would throw.
  const auto bytes_rid = json::parse(download({{"rid", rid}, {"onEvent", channel()}}).json).get<bridge::ResourceId>();
  EXPECT_EQ(call("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", bytes_rid}}),
            Settlement::error_message(std::string(kTestKeyRefusal)));
  EXPECT_EQ(installs, 0);
}

}  // namespace
}  // namespace lumenote::updater

namespace lumenote::updater {
namespace {

// Closing the client ends update requests that a silent server holds, at once rather than when
// the connection gives up (60 s), both the check's and the download's.
TEST(UpdateStop, ClosingTheClientEndsAHeldRequestAtOnce) {
  const testing::SilentServer silent;
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/latest.json";
  struct Case {
    std::string what;
    // Returns "no failure" when the call succeeds, so an unexpected success shows up as a plain
    // mismatch in the comparison below.
    std::function<std::string(const UpdaterContext&)> run;  // the failure's message
  };
  const std::vector<Case> cases = {
      {"a check",
       [&](const UpdaterContext& context) {
         auto found = check_for_update(context, {});
         return found ? std::string("no failure") : found.error();
       }},
      {"a download",
       [&](const UpdaterContext& context) {
         // Calls fetch_archive directly with a record that has nothing but its URL, so this case
         // needs no earlier check, which the silent server could not answer.
         PendingUpdate update;
         update.download_url = url;
         auto bytes = fetch_archive(context, update, {}, [](const std::string&) {});
         return bytes ? std::string("no failure") : bytes.error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, because a requested stop cannot be taken back and would end the
    // next case before it began.
    std::stop_source stop;
    UpdaterContext context;
    context.settings.endpoints = {url};
    context.current_version = "0.1.6";
    context.platform = [] { return UpdaterPlatform{"linux", "x86_64", "portable"}; };
    context.install_location = [] { return Result<std::string>(std::string("/nowhere")); };
    context.network.stop = stop.get_token();
    // The stop comes once the request has reached the server, never before it began: a request
    // not yet begun fails on the stop without being under way.
    const std::size_t before = silent.accepted();
    // Written by the closer thread and read here only after the join, which is what lets these be
    // plain variables without a lock.
    bool reached = false;
    std::chrono::steady_clock::time_point stopped;
    std::jthread closer([&] {
      // Both cases share one server, so the wait is for one connection more than before: the first
      // case waits for 1, the second for 2. The stop is requested even if the 30 s run out, so the
      // call below is still ended.
      reached = silent.wait_for_accepted(before + 1, std::chrono::seconds(30));
      stopped = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    // The expected text is built from the URL and the cancellation reason, so a request that ended
    // through a time limit or a refused connection would not match.
    EXPECT_EQ(c.run(context), transport_failure(url, net::kCancelled));
    // Taken before the join, so that waiting for the closer thread does not count towards the time
    // the request took to end.
    const auto ended = std::chrono::steady_clock::now();
    closer.join();
    EXPECT_TRUE(reached) << "the request never reached the server";
    EXPECT_LT(ended - stopped, std::chrono::milliseconds(1500));
    // Once closing, a new request fails before it starts: nothing more reaches the server.
    EXPECT_EQ(c.run(context), transport_failure(url, net::kCancelled));
    // The count is still that of the single held request, so the second call, made with the stop
    // already requested, opened no connection.
    EXPECT_EQ(silent.accepted(), before + 1);
  }
}

}  // namespace
}  // namespace lumenote::updater
