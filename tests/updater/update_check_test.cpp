// The update check as the page meets it: "plugin:updater|check" through the bridge against
// loopback HTTPS update servers that record what they were asked.
#include <variant>

#include "updater/updater_fixture.h"

namespace lumenote::updater {
namespace {

using namespace std::chrono_literals;
using bridge::Settlement;
using nlohmann::json;
using testing::http_response;
using testing::RecordedRequest;
using testing::ResponseStream;
using testing::TlsTestServer;
using testing_support::serve;

// Plain concatenation without escaping, so `extra` must be valid JSON text that opens with its own
// comma: `,"notes":null` gives `..."signature":"c2ln","notes":null}`. The result has no
// `platforms` object, so the check falls back on the top-level `url` and `signature`.
std::string manifest(std::string_view version, std::string_view extra = {}) {
  return R"({"version":")" + std::string(version) +
         R"(","url":"https://127.0.0.1/app.tar.gz","signature":"c2ln")" + std::string(extra) + "}";
}

// Takes the complete raw response, status line and headers included, and moves it into the handler
// so that the bytes outlive the caller's string. The request is ignored, so the same answer goes
// out whatever path the endpoint expands to.
testing::Handler answer(std::string response) {
  return [response = std::move(response)](const RecordedRequest&, ResponseStream& out) { out.write(response); };
}

// The body is sent as it is, without a check that it parses; the tests below rely on this to serve
// HTML and absurdly nested brackets with status 200.
testing::Handler json_answer(std::string body) { return answer(http_response(200, body)); }

// The page's header argument: [[name, value], ...].
json header_pairs(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  // Starts as an explicit array because a default json value is null, and an empty list must reach
  // the bridge as `[]`. Building the whole list from braces would not do either: nlohmann turns a
  // braced list of string pairs into an object, which loses the order and the repeated names that
  // the header tests depend on.
  json list = json::array();
  for (const auto& [name, value] : pairs) list.push_back(json::array({name, value}));
  return list;
}


// The default path carries placeholders that the check fills in before asking. With the fixture's
// platform it becomes `/latest-linux-x86_64.json`, which is the form the failure messages quote.
std::string endpoint_of(const TlsTestServer& server, std::string_view path = "/latest-{{target}}-{{arch}}.json") {
  return testing_support::address_of(server, path);
}

// A port on which nothing listens.
std::uint16_t closed_port() { return testing::SilentServer().port(); }

// Two ways to run a check: `check` hands back the raw settlement for tests that need the handle or
// the exact text, while `outcome` reduces it to what the tables compare.
class UpdateCheck : public testing_support::UpdaterServiceTest {
 protected:
  // The page's call "plugin:updater|check" with `args`.
  Settlement check(std::vector<std::string> endpoints, json args = json::object()) {
    // The endpoints go in beside the arguments, not among them: they belong to the updater's
    // settings, and the page has no argument for them.
    return call("plugin:updater|check", std::move(args), std::move(endpoints));
  }

  // The check's value as JSON, or its message as a string.
  json outcome(std::vector<std::string> endpoints, json args = json::object()) {
    const auto settled = check(std::move(endpoints), std::move(args));
    // Parsing comes before the kind is looked at because a failure is JSON too: its message is a
    // quoted string, so it turns into a json string that can be compared with plain text.
    const json value = json::parse(settled.json);
    if (settled.kind == Settlement::Kind::error) return value;
    // A positive answer is cut down to its version, so `{"rid":1,...,"version":"0.2.0",...}`
    // becomes `{"version":"0.2.0"}` and rows need not predict handles. Null, meaning no update,
    // passes through. The const lookup requires the `version` member to exist.
    return value.is_null() ? value : json{{"version", value["version"]}};
  }
};

// The rows fix which answers settle the check and which move it on. A 204, an undecodable body or
// too deep a nesting ends it at once; a refused connection, an error status or a manifest lacking
// a field lets the next endpoint try. When none succeeds, a remembered transport failure or
// manifest fault is reported in preference to the general message, and a 404 does not erase it.
TEST_F(UpdateCheck, EndpointsAreAskedInOrderUntilOneSettlesTheCheck) {
  auto valid_newer = serve(json_answer(manifest("v0.1.7")));
  auto no_content = serve(answer("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"));
  auto not_found = serve(answer(http_response(404, "none")));
  auto failing = serve(answer(http_response(500, "broken")));
  auto not_json = serve(json_answer("<html>maintenance</html>"));
  // 800,000 bytes in total, which stays under the 1 MiB limit on the body, so the nesting depth is
  // what fails here and not the size.
  auto too_deep = serve(json_answer(std::string(400'000, '[') + std::string(400'000, ']')));
  // Valid JSON with a newer version, but without `signature`. This separates a manifest fault,
  // after which the next endpoint is asked, from a body that cannot be decoded, which ends the
  // check.
  auto unsigned_release = serve(json_answer(R"({"version":"0.1.7","url":"https://127.0.0.1/a.tar.gz"})"));
  // Written without placeholders, so the address in the failure message is exactly this string.
  const auto unreachable = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  // The server says `v0.1.7`; the answer is expected without the leading `v`.
  const json update = {{"version", "0.1.7"}};

  struct Row {
    const char* name;
    std::vector<std::string> endpoints;
    // A predicate rather than a value, because some messages end in text from the network or JSON
    // library that the test does not pin down.
    std::function<bool(const json&)> expected;
  };
  const auto is = [](json value) { return [value](const json& got) { return got == value; }; };
  const auto starts_with = [](std::string prefix) {
    // The type is tested first because `get<std::string>` throws on null or an object, and that
    // would end the whole test instead of failing one row.
    return [prefix](const json& got) { return got.is_string() && got.get<std::string>().starts_with(prefix); };
  };
  // Several rows put a valid newer release second. If the check wrongly went on after a settling
  // answer, the row would yield version 0.1.7 in place of null or the error, so the mistake cannot
  // pass unseen.
  const std::vector<Row> rows = {
      {"204 first ends the check with no update", {endpoint_of(*no_content), endpoint_of(*valid_newer)}, is(nullptr)},
      {"an unreachable first endpoint is forgotten", {unreachable, endpoint_of(*valid_newer)}, is(update)},
      {"404 then unreachable gives the transport failure", {endpoint_of(*not_found), unreachable},
       starts_with("error sending request for url (" + unreachable + "): ")},
      {"a lone 500", {endpoint_of(*failing)}, is("Could not fetch a valid release JSON from the remote")},
      {"404 then 500", {endpoint_of(*not_found), endpoint_of(*failing)},
       is("Could not fetch a valid release JSON from the remote")},
      {"a body that is not JSON ends the check at once", {endpoint_of(*not_json), endpoint_of(*valid_newer)},
       starts_with("error decoding response body for url (" + endpoint_of(*not_json, "/latest-linux-x86_64.json") + "): ")},
      {"a manifest nested too deeply ends the check at once", {endpoint_of(*too_deep), endpoint_of(*valid_newer)},
       is("error decoding response body for url (" + endpoint_of(*too_deep, "/latest-linux-x86_64.json") +
          "): the release JSON nests arrays and objects deeper than 64 levels")},
      {"a manifest fault is forgotten when a later endpoint answers", {endpoint_of(*unsigned_release), endpoint_of(*valid_newer)},
       is(update)},
      {"a manifest fault is the failure when none answers", {endpoint_of(*unsigned_release)},
       is("the `signature` field was not set on the updater response")},
      {"a manifest fault, then 404, keeps the fault", {endpoint_of(*unsigned_release), endpoint_of(*not_found)},
       is("the `signature` field was not set on the updater response")},
      {"no endpoints", {}, is("Updater does not have any endpoints set.")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = outcome(row.endpoints);
    EXPECT_TRUE(row.expected(got)) << got.dump();
  }
}

// The installed version is 0.1.6. Without the flag a version must be greater: 0.1.6-rc.1 sorts
// below its release and gives null, while 0.1.6+1 counts as newer, although SemVer precedence
// leaves build metadata out. With the flag a version need only differ, so 0.1.5 is offered and an
// identical 0.1.6 is still no update.
TEST_F(UpdateCheck, OnlyANewerVersionIsAnUpdateUnlessDowngradesAreAllowed) {
  struct Row {
    const char* version;
    bool allow_downgrades;
    json expected;
  };
  // `vvv0.2.0-beta.1` shows that a run of leading `v` letters is dropped, not just one; the
  // pre-release part is kept in the answer.
  const Row rows[] = {
      {"v0.1.7", false, {{"version", "0.1.7"}}},
      {"vvv0.2.0-beta.1", false, {{"version", "0.2.0-beta.1"}}},
      {"0.1.6", false, nullptr},
      {"0.1.5", false, nullptr},
      {"0.1.6-rc.1", false, nullptr},
      {"0.1.6+1", false, {{"version", "0.1.6+1"}}},
      {"0.1.5", true, {{"version", "0.1.5"}}},
      {"0.1.6", true, nullptr},
      {"0.1.6+build.2", true, {{"version", "0.1.6+build.2"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.version) + (row.allow_downgrades ? " allowing downgrades" : ""));
    auto server = serve(json_answer(manifest(row.version)));
    EXPECT_EQ(outcome({endpoint_of(*server)}, {{"allowDowngrades", row.allow_downgrades}}), row.expected);
  }
}

TEST_F(UpdateCheck, APositiveCheckAnswersTheResultAndKeepsThePendingUpdate) {
  // The manifest mixes traps: `platforms` holds both a general and a bundle-specific entry, the
  // top-level `url` is a number, and `zeta` and `alpha` are members the updater has no use for.
  // The number is no fault because `platforms` supplies the address, and the unknown members must
  // survive in `rawJson`.
  auto server = serve(json_answer(
      R"({"version":"v0.2.0","notes":"新版本","pub_date":"2026-03-01T08:30:00.5+08:00",)"
      R"("zeta":[1,{"b":2,"a":1}],"platforms":{"linux-x86_64":{"url":"https://127.0.0.1/short.tar.gz","signature":"s1"},)"
      R"("linux-x86_64-portable":{"url":"https://127.0.0.1/full.tar.gz","signature":"s2"}},"url":7,"alpha":true})"));
  // The two header names differ only in case and so count as one header, with the later pair
  // winning. A null proxy is accepted like an absent one.
  const auto settled = check({endpoint_of(*server)}, {{"headers", header_pairs({{"X-Token", "a"}, {"x-token", "b"}})},
                                                      {"proxy", nullptr}});
  ASSERT_EQ(settled.kind, Settlement::Kind::value) << settled.json;
  // Members in their order; rawJson's object members in ascending key order at every level.
  EXPECT_EQ(settled.json,
            R"({"rid":1,"currentVersion":"0.1.6","version":"0.2.0","date":"2026-03-01T08:30:00.5+08:00",)"
            R"("body":"新版本","rawJson":{"alpha":true,"notes":"新版本","platforms":{"linux-x86_64":)"
            R"({"signature":"s1","url":"https://127.0.0.1/short.tar.gz"},"linux-x86_64-portable":)"
            R"({"signature":"s2","url":"https://127.0.0.1/full.tar.gz"}},"pub_date":"2026-03-01T08:30:00.5+08:00",)"
            R"("url":7,"version":"v0.2.0","zeta":[1,{"a":1,"b":2}]}})");
  // The handle 1 in the answer is the key under which the record is stored; the download later
  // finds it through that number.
  const auto pending = resources().get<PendingUpdate>(1);
  ASSERT_TRUE(pending);
  // Both platform keys match this system. `linux-x86_64-portable` is tried before `linux-x86_64`,
  // so the full archive and its signature `s2` are taken together from one entry.
  EXPECT_EQ(pending->download_url, "https://127.0.0.1/full.tar.gz");
  EXPECT_EQ(pending->signature, "s2");
  EXPECT_EQ(pending->target, "linux");
  EXPECT_EQ(pending->install_location, "/opt/lumenote");
  EXPECT_EQ(pending->public_key, "cHVibGljIGtleQ==");
  ASSERT_EQ(pending->headers.size(), 1U);  // the page's, merged; no Accept or User-Agent of ours
  EXPECT_EQ(pending->headers[0].name, "x-token");
  EXPECT_EQ(pending->headers[0].value, "b");
  EXPECT_FALSE(pending->proxy);
  EXPECT_FALSE(pending->timeout);

  // Each positive check adds its own record; "body" and "date" are null without notes and date.
  auto plain = serve(json_answer(manifest("0.1.7", R"(,"notes":null)")));
  // No headers, proxy or platforms this time. The explicit null for `notes` must be treated like a
  // missing member rather than as a wrong type.
  const auto second = check({endpoint_of(*plain)});
  EXPECT_EQ(json::parse(second.json)["rid"], 2);
  EXPECT_EQ(json::parse(second.json)["body"], nullptr);
  EXPECT_EQ(json::parse(second.json)["date"], nullptr);
  // The first record is still there: a later check adds to the table and does not replace an
  // earlier pending update.
  EXPECT_EQ(resources().size(), 2U);
}

// Without a `target` argument two keys are tried, the bundle-specific one first, and the message
// lists both. A given `target` is used literally as the single key, with no fallback to the
// system's own. Neither failure may leave a record that the page has no handle for.
TEST_F(UpdateCheck, FailuresLeaveNoRecordBehind) {
  auto wrong_platform = serve(json_answer(
      R"({"version":"0.2.0","platforms":{"linux-aarch64":{"url":"https://127.0.0.1/a","signature":"s"}}})"));
  EXPECT_EQ(outcome({endpoint_of(*wrong_platform)}),
            "None of the fallback platforms `[\"linux-x86_64-portable\", \"linux-x86_64\"]` were found in "
            "the response `platforms` object");
  EXPECT_EQ(outcome({endpoint_of(*wrong_platform)}, {{"target", "custom"}}),
            "the platform `custom` was not found in the response `platforms` object");
  EXPECT_EQ(resources().size(), 0U);
}

TEST_F(UpdateCheck, TheServerSeesThePagesHeadersAcceptAndOurUserAgent) {
  // A 204 ends the check successfully without a manifest, so the test can concentrate on what was
  // asked.
  auto server = serve(answer("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"));
  // `{{target}}` appears twice, in the path and in the query, to show that each occurrence is
  // replaced and that the query is expanded as well.
  const auto endpoint = endpoint_of(*server, "/u/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}&t={{target}}");
  ASSERT_EQ(outcome({endpoint}, {{"headers", header_pairs({{"X-Channel", "1"}, {"Authorization", "Bearer t"}, {"x-channel", "2"}})}}),
            nullptr);
  ASSERT_EQ(outcome({endpoint}, {{"headers", header_pairs({{"accept", "text/plain"}})}, {"target", "custom"}}), nullptr);
  const auto requests = server->requests();
  // Must hold before the list is indexed below; reading past its end would be undefined behaviour.
  ASSERT_EQ(requests.size(), 2U);

  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/u/linux/x86_64/portable?v=0.1.6&t=linux");
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : requests[0].headers) {
    // Host is left out because it contains the server's port, which is not a fixed value the test
    // could write down.
    if (name != "Host") ours.emplace_back(name, value);
  }
  // A later pair of the same name replaces the earlier; nothing asks for compression.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"x-channel", "2"}, {"Authorization", "Bearer t"}, {"Accept", "application/json"},
      {"User-Agent", "lumenote-updater/0.1.6"}};
  // The order is compared too. `x-channel: 2` takes the place of `X-Channel: 1`, so it stays ahead
  // of Authorization although it was given after it, and the updater's own headers follow the
  // page's.
  EXPECT_EQ(ours, expected);

  // The `target` argument changes `{{target}}` alone; architecture and bundle type still come from
  // the platform.
  EXPECT_EQ(requests[1].target, "/u/custom/x86_64/portable?v=0.1.6&t=custom");
  // The page's lower-case `accept` counts as the Accept header, so the default `application/json`
  // is not used.
  EXPECT_EQ(requests[1].header("Accept"), "text/plain");
  EXPECT_EQ(requests[1].header("accept"), "text/plain");
}

TEST_F(UpdateCheck, BadArgumentsFailBeforeAnyRequest) {
  // The server offers a valid newer release, so an argument that slipped through would produce an
  // update and a recorded request.
  auto server = serve(json_answer(manifest("0.2.0")));
  const auto endpoint = endpoint_of(*server);
  const auto prefix = std::string("invalid args `");
  struct Row {
    json args;
    std::string expected;  // the message, or its beginning when it ends in "..."
  };
  // Two kinds of failure: a value of the wrong JSON type is reported with the argument's name and
  // the command, while a well-typed value that is not a legal header or URL gives a bare message.
  // The string with a NUL is built with an explicit length of 3 because a plain literal would stop
  // at the NUL and leave a harmless `a`.
  const std::vector<Row> rows = {
      {{{"headers", header_pairs({{"Bad Name", "x"}})}}, "invalid HTTP header name"},
      {{{"headers", header_pairs({{"", "x"}})}}, "invalid HTTP header name"},
      {{{"headers", header_pairs({{"X-Line", "a\r\nInjected: 1"}})}}, "failed to parse header value"},
      {{{"headers", header_pairs({{"X-Nul", std::string("a\0b", 3)}})}}, "failed to parse header value"},
      // Pairs are checked in order, and before the proxy.
      {{{"headers", header_pairs({{"X-Ok", "\x01"}, {"Bad:", "x"}})}, {"proxy", "/p"}}, "failed to parse header value"},
      {{{"headers", header_pairs({{"Ok", "x"}})}, {"proxy", "/proxy:8080"}}, "relative URL without a base"},
      {{{"proxy", "http://[::1"}}, "invalid URL"},
      {{{"headers", json::array({json::array({"X-Only-Name"})})}}, "invalid args `headers` for command `plugin:updater|check`: ..."},
      {{{"headers", "X-A: 1"}}, "invalid args `headers` for command `plugin:updater|check`: ..."},
      {{{"timeout", -1}}, "invalid args `timeout` for command `plugin:updater|check`: ..."},
      {{{"timeout", 1.5}}, "invalid args `timeout` for command `plugin:updater|check`: ..."},
      {{{"target", 5}}, "invalid args `target` for command `plugin:updater|check`: ..."},
      {{{"allowDowngrades", "yes"}}, "invalid args `allowDowngrades` for command `plugin:updater|check`: ..."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.dump());
    const auto got = outcome({endpoint}, row.args);
    ASSERT_TRUE(got.is_string()) << got.dump();
    if (row.expected.ends_with("...")) {
      // Cuts the three dots off before comparing, so a row ending in `check`: ...` requires
      // everything up to the space after the colon and leaves the rest of the message open.
      EXPECT_TRUE(got.get<std::string>().starts_with(row.expected.substr(0, row.expected.size() - 3))) << got;
    } else {
      EXPECT_EQ(got, row.expected);
    }
  }
  // Looked at once after the loop: the server is shared by the rows, so one request from whichever
  // row would show here.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateCheck, RedirectsAreFollowedUpToTenHopsAndToHttpsOnly) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers the manifest.
  auto server = serve([](const RecordedRequest& request, ResponseStream& out) {
    // Takes the number after the last slash, so `/hop/10` gives 10 and is answered with a redirect
    // to `/hop/9`.
    const auto hops = std::stoi(request.target.substr(request.target.rfind('/') + 1));
    out.write(hops == 0 ? http_response(200, manifest("0.2.0"))
                        : http_response(302, "", "Location: /hop/" + std::to_string(hops - 1) + "\r\n"));
  });
  // Ten redirects and then the manifest, the longest chain that is allowed. Starting at 11 needs
  // one redirect more and fails.
  EXPECT_EQ(outcome({endpoint_of(*server, "/hop/10")}), json({{"version", "0.2.0"}}));
  const auto too_far = endpoint_of(*server, "/hop/11");
  // The failure names the address the check began with, not the hop where it gave up.
  const auto stopped = outcome({too_far});
  EXPECT_TRUE(stopped.is_string() &&
              stopped.get<std::string>().starts_with("error sending request for url (" + too_far + "): "))
      << stopped;

  // A live plain server holds a newer manifest at the downgraded address: following would show.
  testing::PlainTestServer plain(json_answer(manifest("0.3.0")));
  // The first contact is over HTTPS and only the redirect leads to plain HTTP, so this tests the
  // rule for redirects and not the one for configured endpoints.
  auto to_plain_http = serve(answer(http_response(
      301, "", "Location: http://127.0.0.1:" + std::to_string(plain.port()) + "/latest.json\r\n")));
  const auto downgraded = endpoint_of(*to_plain_http, "/latest.json");
  const auto refused = outcome({downgraded});
  EXPECT_TRUE(refused.is_string() &&
              refused.get<std::string>().starts_with("error sending request for url (" + downgraded + "): "))
      << refused;
  // The refusal must come before the plain server is asked; an error after a completed request
  // would not be enough.
  EXPECT_TRUE(plain.requests().empty());

  // The decoding failure names the address the body came from.
  auto moved = serve([](const RecordedRequest& request, ResponseStream& out) {
    // `/old` redirects and `/new` answers a lone `{`, which is not complete JSON. Unlike the
    // sending failures above, the message is expected to name `/new`.
    out.write(request.target == "/old" ? http_response(308, "", "Location: /new\r\n") : http_response(200, "{"));
  });
  EXPECT_TRUE(outcome({endpoint_of(*moved, "/old")})
                  .get<std::string>()
                  .starts_with("error decoding response body for url (" + endpoint_of(*moved, "/new") + "): "));
}

TEST_F(UpdateCheck, ThePagesProxyOrTheEnvironmentsCarriesTheCheck) {
  auto server = serve(json_answer(manifest("0.2.0")));
  // The proxy is given the real server's port, so its tunnel ends there although the client asks
  // for port 1.
  testing::ConnectProxy proxy(server->port());
  // The endpoint's host does not exist; only the proxy's tunnel reaches the server.
  const auto endpoint = "https://127.0.0.1:1/latest.json";
  const auto proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const json update = {{"version", "0.2.0"}};

  EXPECT_EQ(outcome({endpoint}, {{"proxy", proxy_url}}), update);
  ASSERT_EQ(proxy.request_lines().size(), 1U);
  // The request line names the endpoint's own host and port: the proxy is asked for a tunnel, and
  // the HTTPS exchange runs inside it.
  EXPECT_EQ(proxy.request_lines()[0], "CONNECT 127.0.0.1:1 HTTP/1.1");

  // From here on the environment names the proxy and the page does not. The check can then succeed
  // only through that variable, and the count rising from 1 to 2 confirms the route.
  setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  EXPECT_EQ(outcome({endpoint}), update);
  EXPECT_EQ(proxy.request_lines().size(), 2U);

  // The page's proxy goes into the record for the download.
  const auto settled = check({endpoint}, {{"proxy", proxy_url}});
  // The handle is read from the answer because the two earlier checks have already stored records
  // of their own.
  const auto rid = json::parse(settled.json)["rid"].get<bridge::ResourceId>();
  // The stored address has gained a trailing slash: it is kept in normalised URL form and not as
  // the page wrote it.
  EXPECT_EQ(resources().get<PendingUpdate>(rid)->proxy, proxy_url + "/");
}

TEST_F(UpdateCheck, TimeLimitsAndStallsAreTransportFailures) {
  testing::SilentServer silent;
  const auto endpoint = "https://127.0.0.1:" + std::to_string(silent.port()) + "/latest.json";
  const auto transport_failure = "error sending request for url (" + std::string(endpoint) + "): ";

  auto got = outcome({endpoint}, {{"timeout", 300}});
  EXPECT_TRUE(got.get<std::string>().starts_with(transport_failure)) << got;
  // Tells the time limit apart from the stall limit, whose message speaks of no data received;
  // both share the beginning checked above.
  EXPECT_NE(got.get<std::string>().find("Timeout"), std::string::npos) << got;

  // Without a time limit a server that sends nothing still ends the check.
  stall_limit = 1s;
  got = outcome({endpoint});
  EXPECT_EQ(got, transport_failure + "no data received for 1 s");

  // A body that stops halfway cannot be read: the check ends at once.
  auto halfway = serve([](const RecordedRequest&, ResponseStream& out) {
    // Announces 100 bytes and sends 11, so the client has a status and headers but waits for the
    // rest of the body.
    out.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"version\":");
    // Longer than the 1 s stall limit, so the client gives up while the connection is still open.
    out.pause(5s);
  });
  got = outcome({endpoint_of(*halfway), endpoint_of(*halfway)});
  // Once the headers have arrived, a stall counts as a failure to decode the body rather than to
  // send the request, and such a failure is final.
  EXPECT_TRUE(got.get<std::string>().starts_with("error decoding response body for url (")) << got;
  // The same server is listed twice, so a single recorded request proves that the second endpoint
  // was not tried.
  EXPECT_EQ(halfway->requests().size(), 1U);
}

TEST_F(UpdateCheck, AManifestBodyIsReadUpToOneMebibyte) {
  const auto padded = [](std::size_t size, bool announce) {
    // The quote of `notes` is left open, and `manifest` then adds its closing brace, which thereby
    // becomes the first character of the notes. The real ending is appended below.
    std::string body = manifest("0.2.0", R"(,"notes":")");
    // Leaves room for the final quote and brace. The body is 85 characters long here, so a size of
    // 100 would add 13 letters and give 85 + 13 + 2 = 100. The size must be at least 87, or the
    // unsigned subtraction wraps around.
    body.append(size - body.size() - 2, 'n');
    body += "\"}";
    return [body, announce](const RecordedRequest&, ResponseStream& out) {
      if (announce) {
        out.write(http_response(200, body));
      } else {
        // Without a length the end of the body is the end of the connection, so the limit has to
        // be enforced while the bytes come in.
        out.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        out.write(body);
      }
    };
  };
  const std::string too_large = "the release JSON is larger than 1 MiB";
  for (const bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "with Content-Length" : "until the connection closes");
    // The limit is inclusive: exactly `kMaxManifestBytes` is read and parsed, and one byte more is
    // refused.
    auto exact = serve(padded(kMaxManifestBytes, announce));
    EXPECT_EQ(outcome({endpoint_of(*exact)}), json({{"version", "0.2.0"}}));
    auto over = serve(padded(kMaxManifestBytes + 1, announce));
    const auto got = outcome({endpoint_of(*over)});
    EXPECT_TRUE(got.get<std::string>().ends_with(too_large)) << got;
  }
}

TEST_F(UpdateCheck, TheInstalledLocationMustBeKnownBeforeAnyRequest) {
  auto server = serve(json_answer(manifest("0.2.0")));
  // The check is called directly instead of through the bridge, so that one part of the context
  // can be replaced while the rest stays as the fixture builds it.
  auto context = context_for({endpoint_of(*server)});
  context.install_location = [] { return Result<std::string>(fail(std::string(kExtractPathFailure))); };
  const auto result = check_for_update(context, {});
  ASSERT_FALSE(result);
  // The text is spelled out rather than taken from `kExtractPathFailure`, so a change to the
  // constant's wording fails the test.
  EXPECT_EQ(result.error(), "Failed to determine updater package extract path.");
  EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace lumenote::updater
