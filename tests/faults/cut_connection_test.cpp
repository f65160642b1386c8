// Servers that close or reset the connection part way through a response: the note fetch at
// every byte of the response head and every fifth byte of the body, the update download in
// the middle of the archive. A cut response is a network failure with its message, never a
// partial note or a partial update taken for a whole one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include "core/base/base64.h"
#include "core/base/json_writer.h"
#include "core/notes/note_fetch.h"
#include "core/updater/install.h"
#include "core/updater/update_download.h"
#include "faults/fault_support.h"
#include "faults/update_archive.h"
#include "support/loopback_servers.h"
#include "support/release_signing.h"
#include "updater/updater_fixture.h"

namespace lumenote {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ConnectionEnd;
using testing::RecordedRequest;
using testing::ResponseStream;

// Plays a stored HTTP response through a local TLS server that stops after a chosen number of
// bytes, and checks what the client makes of the rest. CuttingServer holds one full response; a
// test sets the length and the ending with cut_at before each request, and the handler reads both
// when the request arrives. The note test calls the extractor directly and compares the text it
// returns, while the update test goes through the bridge commands, with a second server handing
// out the manifest. Both also run the uncut response, which shows that the setup itself works.
constexpr ConnectionEnd kEndings[] = {ConnectionEnd::orderly, ConnectionEnd::abrupt, ConnectionEnd::reset};

std::string ending_name(ConnectionEnd how) {
  switch (how) {
    case ConnectionEnd::orderly:
      return "closed with close_notify";
    case ConnectionEnd::abrupt:
      return "closed without close_notify";
    case ConnectionEnd::reset:
      return "reset";
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a new one; this return serves a value that matches no case.
  return "?";
}

// A server that sends the first `cut` bytes of `response`, then ends the connection as asked.
class CuttingServer {
 public:
  CuttingServer(const fs::path& certificate, const fs::path& key, std::string response)
      : response_(std::move(response)),
        server_(certificate, key, [this](const RecordedRequest&, ResponseStream& out) {
          // substr limits the count to what is there, so a cut equal to the response size sends
          // the whole response, and a cut of 0 ends the connection before the first response byte.
          out.write(std::string_view(response_).substr(0, cut_.load()));
          out.end_with(ending_.load());
        }) {}

  // The two stores are separate, so call this only between requests: a handler running at the same
  // moment could pair the new cut with the old ending. The tests wait for each fetch or command to
  // finish before they call it again.
  void cut_at(std::size_t cut, ConnectionEnd how) {
    cut_ = cut;
    ending_ = how;
  }
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }

 private:
  std::string response_;
  std::atomic<std::size_t> cut_ = 0;
  std::atomic<ConnectionEnd> ending_ = ConnectionEnd::orderly;
  // Declared last so that it is built after the response and the two atomics, and destroyed before
  // them; its handler reads them through `this`.
  testing::TlsTestServer server_;
};

// ---- Note pages ----------------------------------------------------------------------------

constexpr std::string_view kNoteAddress = "https://www.xiaohongshu.com/discovery/item/42";

// The Chinese characters take three bytes each in UTF-8, so a cut in the body can fall inside a
// character.
const std::string kNotePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>周末去哪儿 - 小红书</title>"
    "<meta name=\"description\" content=\"城市漫步，从老街走到河边 #周末 #citywalk\"></head>"
    "<body><div id=\"detail\"><p>城市漫步，从老街走到河边</p></div></body></html>";
// Ends after a complete header line but without the blank line, so each builder below can add its
// own framing header and then close the head.
constexpr std::string_view kNoteHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-cache\r\n";

// The page with its length announced.
std::string note_with_length() {
  return std::string(kNoteHead) + "Content-Length: " + std::to_string(kNotePage.size()) +
         "\r\nConnection: close\r\n\r\n" + kNotePage;
}

// The page in chunks of 64 bytes.
std::string note_in_chunks() {
  std::string response = std::string(kNoteHead) + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  constexpr std::size_t kChunk = 64;
  for (std::size_t at = 0; at < kNotePage.size(); at += kChunk) {
    const std::string piece = kNotePage.substr(at, kChunk);
    char size[16];
    // The chunk size is written in hexadecimal: a full piece of 64 bytes gives "40", and the last
    // piece may give less, so the buffer is ample.
    std::snprintf(size, sizeof size, "%zx", piece.size());
    response += std::string(size) + "\r\n" + piece + "\r\n";
  }
  // The zero-size chunk is what marks the end of a chunked body; a response that stops before it
  // is incomplete even if the page's last byte has arrived.
  return response + "0\r\n\r\n";
}

std::string fetch_note(std::uint16_t port) {
  // A proxy taken from the environment could draw the request away from the local server. The
  // variables are removed for the whole process, not just for this call.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
    unsetenv(name);
  }
  notes::NoteFetchSettings settings;
  settings.trusted_roots =
      *net::TrustStore::from_pem(testing::read_file(testing::notes_tls_dir() / "ca.pem"));
  // Host and port are left empty before the local address, so the entry applies to whatever
  // address is asked for, and a request for kNoteAddress lands on the test server.
  settings.connect_to = {"::127.0.0.1:" + std::to_string(port)};
  auto note = notes::extract_xiaohongshu_note(kNoteAddress, settings);
  // Success and failure come back in one string. A partial note would appear as JSON, which equals
  // neither failure message, so the comparisons in the test catch it.
  return note ? json::to_json(*note) : note.error();
}

TEST(CutConnection, ANotePageCutAnywhereIsANetworkFailure) {
  for (const auto& response : {note_with_length(), note_in_chunks()}) {
    // The first blank line ends the head, and the 4 takes in its "\r\n\r\n". For the chunked
    // response this gives 131, so a cut of 130 lacks just the final "\n" and a cut of 131 has the
    // full head with no body.
    const std::size_t head_size = response.find("\r\n\r\n") + 4;
    const std::string framing = response.find("chunked") != std::string::npos ? "chunked" : "with a length";
    CuttingServer server(testing::notes_tls_dir() / "server.pem", testing::notes_tls_dir() / "server.key",
                         response);

    server.cut_at(response.size(), ConnectionEnd::orderly);
    const std::string whole = fetch_note(server.port());
    // The page's title carries the site's name as a suffix, and the note's title is expected
    // without it. A failure here stops the test, since cuts would prove nothing if the whole page
    // did not work.
    ASSERT_EQ(Json::parse(whole, nullptr, false).value("title", ""), "周末去哪儿") << framing << ": " << whole;

    std::vector<std::size_t> cuts;
    for (std::size_t cut = 0; cut < head_size; ++cut) cuts.push_back(cut);
    // Stops below response.size(), so each cut leaves out at least one byte. With a head of 131
    // bytes the body cuts are 131, 136, 141 and so on.
    for (std::size_t cut = head_size; cut < response.size(); cut += 5) cuts.push_back(cut);
    for (const auto how : kEndings) {
      for (const auto cut : cuts) {
        server.cut_at(cut, how);
        // A reset may take bytes already sent with it, the head included: then the exchange
        // failed before its head as far as the client can tell.
        const bool head_seen = cut >= head_size && how != ConnectionEnd::reset;
        const std::string outcome = fetch_note(server.port());
        const bool network_failure = outcome == notes::kNetworkMessage || outcome == notes::kIncompleteMessage;
        // A cut inside a character leaves invalid UTF-8, on which dump throws by default; the
        // replace handler keeps the failure text printable.
        const std::string where =
            framing + ", " + ending_name(how) + " after " + std::to_string(cut) + " bytes: " +
            Json(response.substr(0, cut)).dump(-1, ' ', false, Json::error_handler_t::replace);
        // Without a full head the answer is the plain network message for every ending. With one,
        // even an orderly close must count as incomplete, because the announced length or the last
        // chunk was not reached.
        if (cut < head_size) {
          EXPECT_EQ(outcome, notes::kNetworkMessage) << where;
        } else if (head_seen) {
          EXPECT_EQ(outcome, notes::kIncompleteMessage) << where;
        } else {
          EXPECT_TRUE(network_failure) << where << ": " << outcome;
        }
      }
    }
  }
}

// ---- Update archives -----------------------------------------------------------------------

class CutDownload : public updater::testing_support::UpdaterServiceTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since public_key and install belong to the base and are given
    // this test's values afterwards.
    UpdaterServiceTest::SetUp();
    public_key = base64::encode(testing::read_file(fs::path(LUMENOTE_TEST_DATA_DIR) / "keys/test.pub"));
    fs::create_directories(app);
    testing::write_whole(app / "bin", "old app");
    install = [this](const updater::PendingUpdate&, std::span<const std::uint8_t> bytes) -> Result<void> {
      // Counted before the install runs, so an attempt that fails is seen too.
      ++installs;
      updater::InstallOptions options;
      options.temp_root = updater::update_temp_root(app);
      return updater::install_update(bytes, app, options);
    };
  }
  void TearDown() override { fs::remove_all(scratch); }

  // The channel messages' event names, in order.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& push : pusher->pushed()) names.push_back(Json::parse(push)["message"].value("event", "?"));
    return names;
  }

  // This only picks a name; SetUp creates the folder. It must stay above `app`, whose initialiser
  // uses it.
  fs::path scratch = testing::fresh_scratch("cut-download");
  fs::path app = scratch / "app";
  int installs = 0;
};

TEST_F(CutDownload, AnArchiveCutInTheMiddleIsNeitherKeptNorInstalled) {
  const auto archive = testing::app_archive({{"bin", "new app"}, {"data.bin", testing::pattern(64 * 1024, 21)}});
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(archive.size()) + "\r\nConnection: close\r\n\r\n";
  const std::string response = head + std::string(archive.begin(), archive.end());
  CuttingServer archive_server(updater::testing_support::kTlsDir / "cert.pem",
                               updater::testing_support::kTlsDir / "key.pem", response);
  // The signature covers the whole archive and names the same version as the manifest, so the cut
  // is the one thing wrong with the download.
  const std::string manifest =
      Json({{"version", "0.2.0"},
            {"url", "https://127.0.0.1:" + std::to_string(archive_server.port()) + "/archive"},
            {"signature", base64::encode(testing::minisign_tool_signature(
                               std::string(archive.begin(), archive.end()),
                               testing::release_comment("0.2.0", "linux-x86_64-portable")))}})
          .dump();
  const auto manifest_server = updater::testing_support::serve(
      [&](const RecordedRequest&, ResponseStream& out) { out.write(testing::http_response(200, manifest)); });
  const std::vector<std::string> endpoints = {updater::testing_support::address_of(*manifest_server, "/latest.json")};
  const Json channel = {{"__channel", 7}};

  const std::vector<std::size_t> cuts = {0, 1, archive.size() / 4, archive.size() / 2, archive.size() - 1};
  for (const auto how : kEndings) {
    for (const auto cut : cuts) {
      const std::string where = ending_name(how) + " after " + std::to_string(cut) + " of " +
                                std::to_string(archive.size()) + " archive bytes";
      // Cuts count archive bytes, so the head is added: a cut of 0 sends the complete head and no
      // archive.
      archive_server.cut_at(head.size() + cut, how);
      const auto before = testing::tree_of(scratch);
      for (const std::string command : {"plugin:updater|download", "plugin:updater|download_and_install"}) {
        const auto checked = call("plugin:updater|check", Json::object(), endpoints);
        ASSERT_EQ(checked.kind, bridge::Settlement::Kind::value) << checked.json;
        const auto rid = Json::parse(checked.json)["rid"].get<bridge::ResourceId>();
        pusher->clear();
        // Counted after the check, so the record behind `rid` is included and an equal count later
        // means the download added none.
        const auto records = resources().size();
        const auto settled = call(command, {{"rid", rid}, {"onEvent", channel}}, endpoints);
        ASSERT_EQ(settled.kind, bridge::Settlement::Kind::error) << where << ", " << command;
        const std::string message = Json::parse(settled.json).get<std::string>();
        // A reset may take the head with it: then the request itself failed.
        const bool clear = message.starts_with("error decoding response body for url (https://127.0.0.1:") ||
                           (how == ConnectionEnd::reset &&
                            message.starts_with("error sending request for url (https://127.0.0.1:"));
        EXPECT_TRUE(clear) << where << ", " << command << ": " << message;
        const auto names = event_names();
        // Other events may precede the failure; only the one that announces completion must be
        // absent.
        EXPECT_EQ(std::count(names.begin(), names.end(), "Finished"), 0) << where << ", " << command;
        EXPECT_EQ(resources().size(), records) << where << ", " << command << ": nothing is kept";
        EXPECT_EQ(installs, 0) << where << ", " << command;
        EXPECT_EQ(testing::tree_of(scratch), before) << where << ", " << command;
      }
    }
  }

  // The same archive whole is installed: the cut alone made the difference.
  archive_server.cut_at(response.size(), ConnectionEnd::orderly);
  const auto checked = call("plugin:updater|check", Json::object(), endpoints);
  const auto rid = Json::parse(checked.json)["rid"].get<bridge::ResourceId>();
  const auto settled = call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", channel}}, endpoints);
  EXPECT_EQ(settled.kind, bridge::Settlement::Kind::value) << settled.json;
  EXPECT_EQ(testing::read_whole(app / "bin"), "new app");
}

}  // namespace
}  // namespace lumenote
