#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/loopback_servers.h"

namespace lumenote::net {
namespace {

using namespace std::chrono_literals;
using testing::http_response;
using testing::RecordedRequest;
using testing::ResponseStream;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                           "all_proxy", "NO_PROXY", "no_proxy"};

// What one exchange handed over: the final head and the body.
struct Received final : ResponseReceiver {
  std::optional<ResponseHead> head;
  std::string body;
  Verdict on_head(const ResponseHead& h) override {
    head = h;
    return Verdict::read_on;
  }
  Verdict on_chunk(std::string_view bytes) override {
    body += bytes;
    return Verdict::read_on;
  }
};

struct Outcome {
  ExchangeResult result;
  Received received;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kProxyVariables) unsetenv(name);
  }

  // Options that trust only the test root; every host name is sent to `port` on 127.0.0.1
  // (the test certificate names several hosts, so one server stands for several sites).
  static ClientOptions options_for(std::uint16_t port) {
    ClientOptions options;
    options.trusted_roots = *TrustStore::from_pem(testing::read_file(testing::notes_tls_dir() / "ca.pem"));
    options.connect_to = {"::127.0.0.1:" + std::to_string(port)};
    return options;
  }

  static std::unique_ptr<testing::TlsTestServer> serve(testing::Handler handler) {
    return std::make_unique<testing::TlsTestServer>(testing::notes_tls_dir() / "server.pem",
                                                    testing::notes_tls_dir() / "server.key",
                                                    std::move(handler));
  }

  static Outcome get(const ClientOptions& options, const std::string& url,
                     const std::vector<Header>& headers = {},
                     std::chrono::milliseconds time_limit = 10s) {
    auto client = HttpClient::create(options);
    EXPECT_TRUE(client) << client.error();
    Outcome outcome;
    if (client) outcome.result = client->get(url, headers, time_limit, outcome.received);
    return outcome;
  }
};

// A site of canned answers by "host target".
testing::Handler site(std::map<std::string, std::string> answers) {
  return [answers = std::move(answers)](const RecordedRequest& request, ResponseStream& out) {
    const auto found = answers.find(request.header("Host") + " " + request.target);
    out.write(found != answers.end() ? found->second : http_response(404, "missing"));
  };
}

std::string redirect(int status, std::string_view location, std::string_view extra = {}) {
  return http_response(status, "moved", "Location: " + std::string(location) + "\r\n" + std::string(extra));
}

// Note pages follow redirects through their own policy, so the client itself must hand every
// redirect over as it came, whatever its target.
TEST_F(HttpClientTest, WithoutARedirectBudgetEveryRedirectIsHandedOverUnfollowed) {
  struct Case {
    int status;
    std::string_view location;
  };
  const Case cases[] = {{301, "/next"}, {302, "https://xhslink.com/next"}, {303, "https://elsewhere.example/"},
                        {307, "/next"}, {308, "//xhslink.com/next"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::string(c.location));
    const auto server = serve(site({{"xhslink.com /a", redirect(c.status, c.location)},
                                    {"xhslink.com /next", http_response(200, "followed")},
                                    {"elsewhere.example /", http_response(200, "followed")}}));
    const auto outcome = get(options_for(server->port()), "https://xhslink.com/a");
    EXPECT_EQ(outcome.result.end, ExchangeEnd::complete) << outcome.result.detail;
    EXPECT_EQ(outcome.result.final_url, "https://xhslink.com/a");
    ASSERT_TRUE(outcome.received.head);
    EXPECT_EQ(outcome.received.head->status, c.status);
    EXPECT_EQ(outcome.received.head->location, std::string(c.location));
    EXPECT_EQ(outcome.received.body, "moved");
    EXPECT_EQ(server->requests().size(), 1U);
  }
}

TEST_F(HttpClientTest, WithABudgetRedirectsAreFollowedToHttpsUpToTheBudget) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  const auto server = serve([](const RecordedRequest& request, ResponseStream& out) {
    const auto hops = std::stoi(request.target.substr(request.target.rfind('/') + 1));
    out.write(hops == 0 ? http_response(200, "arrived")
                        : redirect(hops % 2 == 0 ? 301 : 307, "/hop/" + std::to_string(hops - 1)));
  });
  auto options = options_for(server->port());
  options.max_redirects = 3;
  const auto followed = get(options, "https://xhslink.com/hop/3");
  EXPECT_EQ(followed.result.end, ExchangeEnd::complete) << followed.result.detail;
  EXPECT_EQ(followed.result.final_url, "https://xhslink.com/hop/0");
  ASSERT_TRUE(followed.received.head);
  EXPECT_EQ(followed.received.head->status, 200);
  EXPECT_EQ(followed.received.body, "arrived");  // no redirect body reaches the receiver
  EXPECT_EQ(server->requests().size(), 4U);

  const auto too_far = get(options, "https://xhslink.com/hop/4");
  EXPECT_EQ(too_far.result.end, ExchangeEnd::failed_before_head);
  EXPECT_FALSE(too_far.received.head);
  EXPECT_EQ(server->requests().size(), 4U + 4U);  // the fourth redirect is not followed
}

// Plain HTTP is never spoken: not when asked for, and not when a redirect points there (a
// live plain server stands at the target, so a client that went would be seen).
TEST_F(HttpClientTest, PlainHttpIsNeverRequested) {
  testing::PlainTestServer plain([](const RecordedRequest&, ResponseStream& out) {
    out.write(http_response(200, "plain"));
  });
  const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/x";
  const auto server = serve(site({{"xhslink.com /a", redirect(302, plain_url)}}));
  for (const int budget : {0, 10}) {
    SCOPED_TRACE(budget);
    ClientOptions options;
    options.max_redirects = budget;
    const auto asked = get(options, plain_url);
    EXPECT_EQ(asked.result.end, ExchangeEnd::failed_before_head);
    EXPECT_FALSE(asked.received.head);

    auto to_server = options_for(server->port());
    to_server.max_redirects = budget;
    const auto redirected = get(to_server, "https://xhslink.com/a");
    if (budget == 0) {
      ASSERT_TRUE(redirected.received.head);
      EXPECT_EQ(redirected.received.head->status, 302);  // handed over, not followed
    } else {
      EXPECT_EQ(redirected.result.end, ExchangeEnd::failed_before_head);
      EXPECT_FALSE(redirected.received.head);
    }
  }
  EXPECT_TRUE(plain.requests().empty());
}

// The caller's headers go out exactly as given and in order, after Host: no Accept-Encoding,
// no cookies, no headers of the library's own; HTTP/1.1 is the only protocol offered.
TEST_F(HttpClientTest, SendsExactlyTheGivenHeaders) {
  const auto server = serve(site({{"xhslink.com /a?b=1", http_response(200, "ok")}}));
  const std::vector<Header> given = {{"User-Agent", "agent/1"},
                                     {"Accept", "text/html"},
                                     {"X-Empty-Looking", "a b"},
                                     {"accept-language", "zh"}};
  const auto outcome = get(options_for(server->port()), "https://xhslink.com/a?b=1", given);
  ASSERT_EQ(outcome.result.end, ExchangeEnd::complete) << outcome.result.detail;
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/a?b=1");
  EXPECT_EQ(requests[0].headers, (Headers{{"Host", "xhslink.com"},
                                          {"User-Agent", "agent/1"},
                                          {"Accept", "text/html"},
                                          {"X-Empty-Looking", "a b"},
                                          {"accept-language", "zh"}}));
  EXPECT_EQ(requests[0].alpn_offered, std::vector<std::string>{"http/1.1"});

  // A second exchange on the same client carries only its own headers.
  auto client = HttpClient::create(options_for(server->port()));
  ASSERT_TRUE(client) << client.error();
  Received first;
  Received second;
  const std::vector<Header> one = {{"Accept", "a/b"}, {"X-First", "1"}};
  const std::vector<Header> two = {{"Accept", "c/d"}};
  client->get("https://xhslink.com/a?b=1", one, 10s, first);
  client->get("https://xhslink.com/a?b=1", two, 10s, second);
  const auto again = server->requests();
  ASSERT_EQ(again.size(), 3U);
  EXPECT_EQ(again[2].headers, (Headers{{"Host", "xhslink.com"}, {"Accept", "c/d"}}));
}

// On a hop to another site or another port, neither the caller's Authorization and Cookie
// headers nor the address's user name and password go along; a cookie the first answer set is
// not sent back.
TEST_F(HttpClientTest, FollowedHopsToAnotherSiteSendNoCredentials) {
  struct Case {
    std::string_view url;
    std::string_view location;
    std::string_view next_host;  // the Host header of the followed hop
  };
  const Case cases[] = {
      {"https://xhslink.com/a", "https://elsewhere.example/next", "elsewhere.example"},
      {"https://xhslink.com/a", "https://xhslink.com:8443/next", "xhslink.com:8443"},
      {"https://user:secret@xhslink.com/a", "https://www.xiaohongshu.com/next", "www.xiaohongshu.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " -> " + std::string(c.location));
    const auto server = serve([&c](const RecordedRequest& request, ResponseStream& out) {
      out.write(request.target == "/a"
                    ? redirect(302, c.location, "Set-Cookie: session=abc; Path=/\r\n")
                    : http_response(200, "next"));
    });
    auto options = options_for(server->port());
    options.max_redirects = 10;
    const std::vector<Header> given = {{"Accept", "application/json"},
                                       {"Authorization", "Bearer page-token"},
                                       {"Cookie", "id=1"}};
    const auto outcome = get(options, std::string(c.url), given);
    ASSERT_EQ(outcome.result.end, ExchangeEnd::complete) << outcome.result.detail;
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_FALSE(requests[0].header("Authorization").empty());  // the first hop had them
    EXPECT_EQ(requests[1].headers,
              (Headers{{"Host", std::string(c.next_host)}, {"Accept", "application/json"}}));
  }
}

// The stall rule: an exchange that receives nothing for the limit ends, before the head or
// inside the body; one whose bytes keep coming, however slowly, goes on past it.
TEST_F(HttpClientTest, AnExchangeThatReceivesNothingForTheStallLimitEnds) {
  testing::SilentServer silent;
  auto options = options_for(silent.port());
  options.stall_limit = 300ms;
  const auto before_head = get(options, "https://xhslink.com/a", {}, kNoTimeLimit);
  EXPECT_EQ(before_head.result.end, ExchangeEnd::failed_before_head);
  EXPECT_EQ(before_head.result.detail, "no data received for 300 ms");
  EXPECT_FALSE(before_head.received.head);

  const auto halfway = serve([](const RecordedRequest&, ResponseStream& out) {
    out.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
    out.pause(5s);
  });
  options = options_for(halfway->port());
  options.stall_limit = 1s;
  const auto in_body = get(options, "https://xhslink.com/a", {}, kNoTimeLimit);
  EXPECT_EQ(in_body.result.end, ExchangeEnd::failed_in_body);
  EXPECT_EQ(in_body.result.detail, "no data received for 1 s");
  ASSERT_TRUE(in_body.received.head);
  EXPECT_EQ(in_body.received.body, "half");

  const auto trickle = serve([](const RecordedRequest&, ResponseStream& out) {
    out.write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
    for (int i = 0; i < 8; ++i) {
      if (!out.pause(150ms) || !out.write("x")) return;
    }
  });
  options = options_for(trickle->port());
  options.stall_limit = 600ms;
  const auto slow = get(options, "https://xhslink.com/a", {}, kNoTimeLimit);  // ~1.2 s in all
  EXPECT_EQ(slow.result.end, ExchangeEnd::complete) << slow.result.detail;
  EXPECT_EQ(slow.received.body, "xxxxxxxx");
}

// A connection closed inside the response head (curl alone would call that a complete
// response without a body) fails before the head; redirects followed by the client included.
TEST_F(HttpClientTest, AHeadCutShortFailsBeforeTheHead) {
  const std::string cut_heads[] = {
      "HTTP/1.1 200 OK\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: clo",
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r",
  };
  for (const auto& cut : cut_heads) {
    for (const int redirects : {0, 2}) {
      const auto server = serve([&](const RecordedRequest&, ResponseStream& out) { out.write(cut); });
      auto options = options_for(server->port());
      options.max_redirects = redirects;
      const auto outcome = get(options, "https://xhslink.com/a");
      // curl names the cut itself once it knows a length; otherwise the client does.
      const auto& detail = outcome.result.detail;
      EXPECT_EQ(outcome.result.end, ExchangeEnd::failed_before_head) << cut << ", redirects " << redirects;
      EXPECT_TRUE(detail == kHeadCut || detail == "Transferred a partial file") << cut << ": " << detail;
      EXPECT_FALSE(outcome.received.head) << cut;
    }
  }
  // A whole head with an empty body is a whole response.
  const auto server = serve([](const RecordedRequest&, ResponseStream& out) {
    out.write("HTTP/1.1 204 No Content\r\n\r\n");
  });
  const auto outcome = get(options_for(server->port()), "https://xhslink.com/a");
  EXPECT_EQ(outcome.result.end, ExchangeEnd::complete) << outcome.result.detail;
  ASSERT_TRUE(outcome.received.head);
  EXPECT_EQ(outcome.received.head->status, 204);
}

TEST_F(HttpClientTest, TheTimeLimitCoversTheBody) {
  const auto server = serve([](const RecordedRequest&, ResponseStream& out) {
    out.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
    for (int i = 0; i < 40 && out.pause(100ms) && out.write("x");) ++i;
  });
  const auto outcome = get(options_for(server->port()), "https://xhslink.com/a", {}, 500ms);
  EXPECT_EQ(outcome.result.end, ExchangeEnd::failed_in_body);
  ASSERT_TRUE(outcome.received.head);
}

// Proxies: the standard environment variables, NO_PROXY, and a proxy given by the caller in
// their place. The proxy is our own loopback tunnel; the address asked for has nothing
// listening, so only a request through the tunnel can succeed.
TEST_F(HttpClientTest, ProxiesComeFromTheEnvironmentOrTheCaller) {
  const auto server = serve([](const RecordedRequest&, ResponseStream& out) {
    out.write(http_response(200, "through"));
  });
  testing::ConnectProxy proxy(server->port());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ClientOptions options;
  options.trusted_roots = *TrustStore::from_pem(testing::read_file(testing::notes_tls_dir() / "ca.pem"));
  const std::string unreachable = "https://127.0.0.1:1/x";

  struct Case {
    std::vector<std::pair<const char*, std::string>> environment;
    std::optional<std::string> given;
    bool through_proxy;
  };
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{{"HTTPS_PROXY", proxy_url}}, std::nullopt, true},
      {{{"https_proxy", proxy_url}}, std::nullopt, true},
      {{{"ALL_PROXY", proxy_url}}, std::nullopt, true},
      {{{"all_proxy", proxy_url}}, std::nullopt, true},
      {{{"HTTPS_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, std::nullopt, false},
      {{{"HTTPS_PROXY", proxy_url}, {"no_proxy", "*"}}, std::nullopt, false},
      {{{"HTTPS_PROXY", "http://127.0.0.1:1"}}, proxy_url, true},  // the caller's wins
      {{}, proxy_url, true},
  };
  std::size_t tunnels = 0;
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.environment) shown += std::string(name) + "=" + value + " ";
    SCOPED_TRACE(shown + "given " + c.given.value_or("none"));
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : c.environment) setenv(name, value.c_str(), 1);
    auto with_proxy = options;
    with_proxy.proxy = c.given;
    const auto outcome = get(with_proxy, unreachable, {}, 5s);
    if (c.through_proxy) {
      EXPECT_EQ(outcome.result.end, ExchangeEnd::complete) << outcome.result.detail;
      EXPECT_EQ(outcome.received.body, "through");
      ++tunnels;
    } else {
      EXPECT_EQ(outcome.result.end, ExchangeEnd::failed_before_head);
    }
    const auto lines = proxy.request_lines();
    ASSERT_EQ(lines.size(), tunnels);
    if (c.through_proxy) {
      EXPECT_EQ(lines.back(), "CONNECT 127.0.0.1:1 HTTP/1.1");
    }
  }
}

TEST_F(HttpClientTest, OnlyTheGivenRootsAreTrusted) {
  const auto untrusted = std::make_unique<testing::TlsTestServer>(
      testing::notes_tls_dir() / "untrusted.pem", testing::notes_tls_dir() / "untrusted.key",
      [](const RecordedRequest&, ResponseStream& out) { out.write(http_response(200, "no")); });
  const auto outcome = get(options_for(untrusted->port()), "https://xhslink.com/a");
  EXPECT_EQ(outcome.result.end, ExchangeEnd::failed_before_head);
  EXPECT_TRUE(untrusted->requests().empty());

  // A name the certificate does not carry fails the same way.
  const auto server = serve(site({}));
  const auto wrong_name = get(options_for(server->port()), "https://not-named.example/a");
  EXPECT_EQ(wrong_name.result.end, ExchangeEnd::failed_before_head);
  EXPECT_TRUE(server->requests().empty());
}

// A store is shared by every handshake of its clients. Handshakes that start together on a
// store nobody has used yet each verify the chain, and none is refused (under the thread
// sanitizer, none races another on the root's details either).
TEST_F(HttpClientTest, HandshakesThatStartTogetherOnANewStoreAllVerify) {
  const auto server = serve(site({{"xhslink.com /a", http_response(200, "note")}}));
  constexpr int kRounds = 6;
  constexpr std::size_t kTogether = 8;
  for (int round = 0; round < kRounds; ++round) {
    const ClientOptions options = options_for(server->port());  // a new store each round
    std::mutex mutex;
    std::condition_variable ready;
    std::size_t waiting = 0;
    std::vector<int> statuses(kTogether, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kTogether; ++i) {
      threads.emplace_back([&, i] {
        {
          std::unique_lock lock(mutex);
          ++waiting;
          ready.notify_all();
          ready.wait(lock, [&] { return waiting == kTogether; });
        }
        auto client = HttpClient::create(options);
        if (!client) return;
        Received received;
        const auto result = client->get("https://xhslink.com/a", {}, 10s, received);
        if (result.end == ExchangeEnd::complete && received.head) statuses[i] = received.head->status;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(statuses, std::vector<int>(kTogether, 200)) << "round " << round;
  }
}

}  // namespace
}  // namespace lumenote::net
