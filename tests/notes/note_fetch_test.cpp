#include "core/notes/note_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "core/bridge/dispatch.h"
#include "support/call_recorder.h"
#include "support/loopback_servers.h"

namespace lumenote::notes {
namespace {

using namespace std::chrono_literals;
using testing::http_response;
using testing::notes_tls_dir;
using testing::RecordedRequest;
using testing::ResponseStream;
using testing::TlsTestServer;

std::string note_page(std::string_view title, std::string_view description) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         " - 小红书</title><meta name=\"description\" content=\"" + std::string(description) +
         "\"></head><body><p>正文</p></body></html>";
}

// A page of exactly `size` bytes whose head carries a title.
std::string page_of_size(std::size_t size) {
  std::string page = note_page("大页面", "很长 #长页");
  page.append(size - page.size(), 'x');
  return page;
}

// The proxy variables curl reads; tests start without any and restore nothing (the process
// runs only tests).
constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                           "all_proxy", "NO_PROXY", "no_proxy"};

class NoteFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) unsetenv(name);
  }

  // Settings that trust the test root and send every host to `port` on 127.0.0.1.
  static NoteFetchSettings settings_for(std::uint16_t port) {
    NoteFetchSettings settings;
    settings.trusted_roots = *net::TrustStore::from_pem(testing::read_file(notes_tls_dir() / "ca.pem"));
    settings.connect_to = {"::127.0.0.1:" + std::to_string(port)};
    return settings;
  }

  static std::unique_ptr<TlsTestServer> serve(testing::Handler handler,
                                              std::string_view certificate = "server") {
    return std::make_unique<TlsTestServer>(notes_tls_dir() / (std::string(certificate) + ".pem"),
                                           notes_tls_dir() / (std::string(certificate) + ".key"),
                                           std::move(handler));
  }

  // The command's outcome as the page would see it: the JSON result or the message.
  static std::string outcome(std::string_view share_text, const NoteFetchSettings& settings) {
    auto note = extract_xiaohongshu_note(share_text, settings);
    return note ? json::to_json(*note) : note.error();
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
  return http_response(status, "", "Location: " + std::string(location) + "\r\n" + std::string(extra));
}

TEST_F(NoteFetch, ShortLinkToNotePageGivesTheNoteWithTheFinalAddress) {
  const auto server = serve(site({
      {"xhslink.com /a/AbC123xyz", redirect(302, "https://www.xiaohongshu.com/discovery/item/42?s=1")},
      {"www.xiaohongshu.com /discovery/item/42?s=1",
       http_response(200, note_page("周末去哪儿", "城市漫步 #周末 #citywalk"))},
  }));
  const std::string text =
      "42 某某发布了一篇小红书笔记，快来看吧！ 😆 AbCdEf123 😆 http://xhslink.com/a/AbC123xyz，"
      "复制本条信息，打开【小红书】App查看精彩内容！";
  EXPECT_EQ(outcome(text, settings_for(server->port())),
            R"({"source_url":"https://www.xiaohongshu.com/discovery/item/42?s=1",)"
            R"("title":"周末去哪儿","body":"城市漫步 #周末 #citywalk","hashtags":["周末","citywalk"]})");

  // Over TLS with the browser identity: exactly our two headers, in order, HTTP/1.1 only; a
  // followed hop adds the Referer.
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2U);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(requests[0].headers, (Headers{{"Host", "xhslink.com"},
                                          {"User-Agent", std::string(kNoteUserAgent)},
                                          {"Accept", "text/html,application/xhtml+xml"}}));
  EXPECT_EQ(requests[1].headers, (Headers{{"Host", "www.xiaohongshu.com"},
                                          {"User-Agent", std::string(kNoteUserAgent)},
                                          {"Accept", "text/html,application/xhtml+xml"},
                                          {"Referer", "https://xhslink.com/a/AbC123xyz"}}));
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.alpn_offered, std::vector<std::string>{"http/1.1"});
  }
}

TEST_F(NoteFetch, RedirectChainsStayOnThePlatformAndStopAtFiveAddresses) {
  const std::string page = http_response(200, note_page("标题", "正文"));
  struct Case {
    int hops;                  // redirects before the page
    std::string_view outcome;  // "" for success
    std::string_view last = {};  // where the last redirect leads, if not to the next hop
  };
  const Case cases[] = {{0, ""},
                        {1, ""},
                        {2, ""},
                        {3, ""},
                        {4, ""},
                        {5, kNetworkMessage},
                        // Counted before the target is looked at: a stand-in page is one too many.
                        {5, kNetworkMessage, "/404/sec_x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hops) + " " + std::string(c.last));
    std::map<std::string, std::string> answers;
    for (int i = 0; i < c.hops; ++i) {
      const bool last = i + 1 == c.hops && !c.last.empty();
      answers["www.xiaohongshu.com /hop/" + std::to_string(i)] =
          redirect(i % 2 == 0 ? 301 : 307, last ? std::string(c.last) : "/hop/" + std::to_string(i + 1));
    }
    answers["www.xiaohongshu.com /hop/" + std::to_string(c.hops)] = page;
    const auto server = serve(site(answers));
    auto note = extract_xiaohongshu_note("https://www.xiaohongshu.com/hop/0",
                                         settings_for(server->port()));
    if (c.outcome.empty()) {
      ASSERT_TRUE(note) << note.error();
      EXPECT_EQ(note->source_url, "https://www.xiaohongshu.com/hop/" + std::to_string(c.hops));
    } else {
      ASSERT_FALSE(note);
      EXPECT_EQ(note.error(), c.outcome);
      EXPECT_EQ(server->requests().size(), 5U);  // the fifth redirect is not followed
    }
  }
}

TEST_F(NoteFetch, RedirectsOffThePlatformOrToPlainHttpAreNotFollowed) {
  struct Case {
    std::string answer;
    std::string message;
  };
  const Case cases[] = {
      {redirect(302, "https://elsewhere.example/phish"), http_status_message(302)},
      {redirect(301, "http://elsewhere.example/explore/1"), http_status_message(301)},
      {redirect(303, "ftp://xhslink.com/x"), http_status_message(303)},
      {redirect(307, "https://xhslink.com.elsewhere.example/"), http_status_message(307)},
      {redirect(308, "//elsewhere.example/x"), http_status_message(308)},
      {redirect(302, "https://[broken"), http_status_message(302)},
      {http_response(302, ""), http_status_message(302)},  // no Location
      {http_response(300, ""), http_status_message(300)},
      {http_response(304, ""), http_status_message(304)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto server = serve(site({{"xhslink.com /a/1", c.answer}}));
    EXPECT_EQ(outcome("https://xhslink.com/a/1", settings_for(server->port())), c.message);
    EXPECT_EQ(server->requests().size(), 1U);
  }
}

TEST_F(NoteFetch, FollowedHopsSendNoCredentialsFragmentsOrCookies) {
  // A relative Location resolves to an address that keeps the pasted link's user name and
  // password; the next hop goes without them.
  const auto server = serve(site({
      {"xhslink.com /a/1?x=1", redirect(302, "/explore/9#top", "Set-Cookie: session=abc; Path=/\r\n")},
      {"xhslink.com /explore/9", http_response(200, note_page("标题", "正文"))},
  }));
  auto note = extract_xiaohongshu_note("https://user:secret@xhslink.com/a/1?x=1#frag",
                                       settings_for(server->port()));
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->source_url, "https://xhslink.com/explore/9#top");
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2U);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(requests[1].headers, (Headers{{"Host", "xhslink.com"},
                                          {"User-Agent", std::string(kNoteUserAgent)},
                                          {"Accept", "text/html,application/xhtml+xml"},
                                          {"Referer", "https://xhslink.com/a/1?x=1"}}));
}

TEST(NoteRedirectTarget, IsUpgradedToHttpsOnThePlatformAndLosesCredentials) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://www.xiaohongshu.com", "https://www.xiaohongshu.com/"},
      {"http://www.xiaohongshu.com:80/explore/1?a=b#c", "https://www.xiaohongshu.com/explore/1?a=b#c"},
      {"http://xhslink.com:443/a", "https://xhslink.com/a"},
      {"http://XHSLINK.com/a", "https://xhslink.com/a"},
      {"https://user:secret@www.xiaohongshu.com/explore/1#x", "https://www.xiaohongshu.com/explore/1#x"},
      {"http://user@www.xiaohongshu.com/", "https://www.xiaohongshu.com/"},
      {"https://:secret@xhslink.com/", "https://xhslink.com/"},
      // Off the platform nothing is upgraded: such a target is not followed anyway.
      {"http://elsewhere.example/a", "http://elsewhere.example/a"},
      {"ftp://www.xiaohongshu.com/a", "ftp://www.xiaohongshu.com/a"},
  };
  for (const auto& [location, expected] : cases) {
    SCOPED_TRACE(location);
    EXPECT_EQ(note_redirect_target(*url::parse(location)).href(), expected);
  }
}

// Settings for `server` that send plain-HTTP connections to the platform to `plain` instead.
NoteFetchSettings with_plain_http(NoteFetchSettings settings, const testing::PlainTestServer& plain) {
  const std::string port = std::to_string(plain.port());
  settings.connect_to.insert(settings.connect_to.begin(),
                             {"www.xiaohongshu.com:80:127.0.0.1:" + port, "xhslink.com:80:127.0.0.1:" + port});
  return settings;
}

TEST_F(NoteFetch, PlainHttpRedirectsOnThePlatformAreFollowedOverHttps) {
  testing::PlainTestServer plain([](const RecordedRequest&, ResponseStream& out) {
    out.write(http_response(200, note_page("明文", "不该读到")));
  });
  const auto server = serve(site({
      {"xhslink.com /a/1", redirect(307, "http://www.xiaohongshu.com/explore/66a1?xsec=1")},
      {"www.xiaohongshu.com /explore/66a1?xsec=1", http_response(200, note_page("标题", "正文 #加密"))},
  }));
  auto note = extract_xiaohongshu_note("https://xhslink.com/a/1",
                                       with_plain_http(settings_for(server->port()), plain));
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->source_url, "https://www.xiaohongshu.com/explore/66a1?xsec=1");
  EXPECT_EQ(note->body, "正文 #加密");
  EXPECT_EQ(server->requests().size(), 2U);
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(NoteFetch, RedirectsToStandInPagesEndWithoutRequestingThem) {
  testing::PlainTestServer plain([](const RecordedRequest&, ResponseStream& out) {
    out.write(http_response(200, note_page("明文", "不该读到")));
  });
  const std::string note_at_stand_in = http_response(200, note_page("标题", "正文"));
  const std::pair<int, std::string_view> cases[] = {
      // Anonymous short links: the home page, over plain HTTP.
      {307, "http://www.xiaohongshu.com"},
      {302, "/404/sec_abc?source=note"},
      {302, "https://www.xiaohongshu.com/404/sec_abc?source=note"},
      {301, "http://www.xiaohongshu.com/website-login/captcha?redirect=x"},
      {302, "https://www.xiaohongshu.com/explore"},
  };
  for (const auto& [status, location] : cases) {
    SCOPED_TRACE(location);
    // The stand-in addresses answer with a note, to show they are never asked.
    const auto server = serve([&](const RecordedRequest& request, ResponseStream& out) {
      out.write(request.target == "/a/1" ? redirect(status, location) : note_at_stand_in);
    });
    EXPECT_EQ(outcome("https://xhslink.com/a/1", with_plain_http(settings_for(server->port()), plain)),
              kNoTitleOrBodyMessage);
    EXPECT_EQ(server->requests().size(), 1U);
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(NoteFetch, StandInPagesAtTheirOwnAddressOrANotesAreNoNote) {
  struct Case {
    std::string link;
    std::string page;
  };
  const Case cases[] = {
      // A pasted stand-in address: the final-address rule, whatever the page says.
      {"https://www.xiaohongshu.com/404/sec_abc", note_page("标题", "正文")},
      {"https://www.xiaohongshu.com/explore", note_page("标题", "正文")},
      // The logged-out shell served at the note's own address.
      {"https://www.xiaohongshu.com/explore/66a1",
       "<title>小红书 - 你的生活指南</title>"
       R"(<meta name="description" content="3 亿人的生活经验，都在小红书">)"},
      {"https://www.xiaohongshu.com/explore/66a1", "<title>安全验证</title>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " " + c.page);
    const auto server = serve([&](const RecordedRequest&, ResponseStream& out) {
      out.write(http_response(200, c.page));
    });
    EXPECT_EQ(outcome(c.link, settings_for(server->port())), kNoTitleOrBodyMessage);
    EXPECT_EQ(server->requests().size(), 1U);
  }
}

TEST_F(NoteFetch, StatusesAndStandInPagesEndWithTheirMessages) {
  const std::string page = note_page("小红书 - 你的生活指南", "标语");
  struct Case {
    std::string target;  // where xhslink.com/a/1 leads, or "" for the answer itself
    std::string answer;
    std::string message;
  };
  const Case cases[] = {
      {"", http_response(404, "gone"), http_status_message(404)},
      {"", http_response(500, page), http_status_message(500)},
      {"", http_response(200, ""), std::string(kNoTitleOrBodyMessage)},  // 200, empty
      {"", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", std::string(kNoTitleOrBodyMessage)},
      // A note that is not public: the platform sends its generic pages with 200.
      {"/404/sec_abc?source=note", http_response(200, page), std::string(kNoTitleOrBodyMessage)},
      {"/404", http_response(200, page), std::string(kNoTitleOrBodyMessage)},
      {"/website-login/captcha?redirect=x", http_response(200, page), std::string(kNoTitleOrBodyMessage)},
      {"/", http_response(200, page), std::string(kNoTitleOrBodyMessage)},
      {"/explore", http_response(200, page), std::string(kNoTitleOrBodyMessage)},
      {"/explore?channel=x", http_response(200, page), std::string(kNoTitleOrBodyMessage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.answer.substr(0, 20));
    std::map<std::string, std::string> answers;
    if (c.target.empty()) {
      answers["xhslink.com /a/1"] = c.answer;
    } else {
      answers["xhslink.com /a/1"] = redirect(302, "https://www.xiaohongshu.com" + c.target);
      answers["www.xiaohongshu.com " + c.target] = c.answer;
    }
    const auto server = serve(site(answers));
    EXPECT_EQ(outcome("https://xhslink.com/a/1", settings_for(server->port())), c.message);
  }
}

TEST_F(NoteFetch, PagesUpToThreeMebibytesAreReadAndLargerOnesRefused) {
  struct Case {
    std::size_t size;
    bool announced;  // Content-Length, or a chunked body
    bool accepted;
  };
  const Case cases[] = {{kMaxNotePageBytes, true, true},
                        {kMaxNotePageBytes, false, true},
                        {kMaxNotePageBytes + 1, true, false},
                        {kMaxNotePageBytes + 1, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.announced ? " announced" : " chunked"));
    const std::string page = page_of_size(c.size);
    std::atomic<bool> body_written{false};
    auto server = serve([&](const RecordedRequest&, ResponseStream& out) {
      if (c.announced) {
        out.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                  "\r\nConnection: close\r\n\r\n");
        // An oversized page's body is never read: the client hangs up after the head.
        if (!out.pause(c.accepted ? 0ms : 300ms)) return;
        body_written = out.write(page);
        return;
      }
      out.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
      for (std::size_t at = 0; at < page.size(); at += 50000) {
        const std::string_view piece = std::string_view(page).substr(at, 50000);
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        if (!out.write(size_line) || !out.write(piece) || !out.write("\r\n")) return;
      }
      out.write("0\r\n\r\n");
    });
    auto note = extract_xiaohongshu_note("https://xhslink.com/a/1", settings_for(server->port()));
    // A refused announced page is refused on its head: the client hangs up before the body,
    // so the server's write of it fails (or, stopped first, it never writes).
    server.reset();  // waits for the handler
    if (c.announced) {
      EXPECT_EQ(body_written, c.accepted);
    }
    if (c.accepted) {
      ASSERT_TRUE(note) << note.error();
      EXPECT_EQ(note->title, "大页面");
      EXPECT_EQ(note->hashtags, std::vector<std::string>{"长页"});
    } else {
      ASSERT_FALSE(note);
      EXPECT_EQ(note.error(), kTooLargeMessage);
    }
  }
}

TEST_F(NoteFetch, BrokenStalledAndSilentServersEndWithTheirMessages) {
  const std::string page = note_page("标题", "正文");
  NoteFetchSettings quick;
  // Short limits keep the test quick; the limits themselves are checked below.
  quick.connect_timeout = 1s;
  quick.request_timeout = 2s;

  // The head, then nothing: the deadline passes while the body is read.
  auto stalled = serve([&](const RecordedRequest&, ResponseStream& out) {
    out.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n<html>");
    out.pause(60s);
  });
  auto settings = settings_for(stalled->port());
  settings.connect_timeout = quick.connect_timeout;
  settings.request_timeout = quick.request_timeout;
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings), kIncompleteMessage);

  // The connection breaks off in the middle of the body.
  auto broken = serve([&](const RecordedRequest&, ResponseStream& out) {
    out.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + page);
  });
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings_for(broken->port())), kIncompleteMessage);

  // A malformed chunked body.
  auto malformed = serve([&](const RecordedRequest&, ResponseStream& out) {
    out.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\nzz\r\n");
  });
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings_for(malformed->port())), kIncompleteMessage);

  // Headers that never come.
  auto mute = serve([&](const RecordedRequest&, ResponseStream& out) { out.pause(60s); });
  settings = settings_for(mute->port());
  settings.request_timeout = quick.request_timeout;
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings), kNetworkMessage);

  // A server that accepts the connection and never answers: no TLS handshake.
  testing::SilentServer silent;
  settings = settings_for(silent.port());
  settings.connect_timeout = quick.connect_timeout;
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings), kNetworkMessage);

  // Nobody listening at all.
  std::uint16_t closed_port = 0;
  { closed_port = testing::SilentServer().port(); }
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings_for(closed_port)), kNetworkMessage);
}

TEST_F(NoteFetch, TheDeadlineCoversTheWholeExchangeAtItsFullLength) {
  EXPECT_EQ(NoteFetchSettings{}.connect_timeout, 8s);
  EXPECT_EQ(NoteFetchSettings{}.request_timeout, 20s);
  // A body that trickles in forever is cut off at the 20-second mark.
  const auto server = serve([&](const RecordedRequest&, ResponseStream& out) {
    out.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    while (out.write("1\r\nx\r\n") && out.pause(500ms)) {}
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings_for(server->port())), kIncompleteMessage);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 19s);
  EXPECT_LT(took, 40s);
}

TEST_F(NoteFetch, OnlyTheCompiledInRootsAreTrusted) {
  // The test root is not among the Mozilla roots, and a self-signed certificate for the
  // right names is trusted by nobody.
  const auto server = serve(site({{"xhslink.com /a/1", http_response(200, note_page("t", "b"))}}));
  auto settings = settings_for(server->port());
  settings.trusted_roots = nullptr;
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings), kNetworkMessage);

  const auto untrusted =
      serve(site({{"xhslink.com /a/1", http_response(200, note_page("t", "b"))}}), "untrusted");
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings_for(untrusted->port())), kNetworkMessage);
  EXPECT_TRUE(mozilla_root_certificates().starts_with("-----BEGIN CERTIFICATE-----"));
  const auto roots = mozilla_trust_store();
  ASSERT_TRUE(roots);
  EXPECT_GT((*roots)->size(), 100U);
  EXPECT_EQ(roots->get(), mozilla_trust_store()->get());  // parsed once

  // Root text that does not parse is refused rather than trusted in part.
  const std::string ca = testing::read_file(notes_tls_dir() / "ca.pem");
  EXPECT_FALSE(net::TrustStore::from_pem(""));
  EXPECT_FALSE(net::TrustStore::from_pem("not a certificate"));
  EXPECT_FALSE(net::TrustStore::from_pem(ca + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
  EXPECT_EQ((*net::TrustStore::from_pem(ca + ca))->size(), 2U);
}

TEST_F(NoteFetch, PagesThatAreNotUtf8AreReadWithReplacementCharacters) {
  // "标题" in GB 18030 is not UTF-8.
  const std::string page = "<title>\xB1\xEA\xCC\xE2 ok</title><meta name=\"description\" content=\"a\xFF b\">";
  const auto server = serve(site({{"xhslink.com /a/1", http_response(200, page)}}));
  auto note = extract_xiaohongshu_note("https://xhslink.com/a/1", settings_for(server->port()));
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->title, "\uFFFD\uFFFD\uFFFD\uFFFD ok");
  EXPECT_EQ(note->body, "a\uFFFD b");
}

TEST_F(NoteFetch, ProxiesComeFromTheStandardEnvironmentVariables) {
  const auto server = serve(site({{"xhslink.com /a/1", http_response(200, note_page("代理", "经由代理"))}}));
  testing::ConnectProxy proxy(server->port());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  NoteFetchSettings settings = settings_for(server->port());
  settings.connect_to.clear();  // the proxy alone leads to the loopback server
  std::size_t expected_lines = 0;
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(variable);
    for (const char* name : kProxyVariables) unsetenv(name);
    setenv(variable, proxy_url.c_str(), 1);
    auto note = extract_xiaohongshu_note("https://xhslink.com/a/1", settings);
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(note->title, "代理");
    ++expected_lines;
    const auto lines = proxy.request_lines();
    ASSERT_EQ(lines.size(), expected_lines);
    EXPECT_EQ(lines.back(), "CONNECT xhslink.com:443 HTTP/1.1");
  }
  // NO_PROXY keeps a host off the proxy (the loopback mapping stands in for a direct route).
  for (const char* name : kProxyVariables) unsetenv(name);
  setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  setenv("NO_PROXY", "xhslink.com", 1);
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings_for(server->port())).substr(0, 14),
            R"({"source_url":)");
  EXPECT_EQ(proxy.request_lines().size(), expected_lines);
  // A proxy that cannot be reached is a network failure.
  setenv("NO_PROXY", "", 1);
  std::uint16_t closed_port = 0;
  { closed_port = testing::SilentServer().port(); }
  setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(closed_port)).c_str(), 1);
  EXPECT_EQ(outcome("https://xhslink.com/a/1", settings), kNetworkMessage);
  for (const char* name : kProxyVariables) unsetenv(name);
}

TEST_F(NoteFetch, LinkFailuresEndBeforeAnyNetworkAccess) {
  const auto server = serve(site({}));
  const auto settings = settings_for(server->port());
  EXPECT_EQ(outcome("没有链接", settings), kNoLinkMessage);
  EXPECT_EQ(outcome("https://", settings), kBadLinkMessage);
  EXPECT_EQ(outcome("http://elsewhere.example/a", settings), kHttpsOnlyMessage);
  EXPECT_EQ(outcome("https://elsewhere.example/a", settings), kForeignHostMessage);
  EXPECT_TRUE(server->requests().empty());
}

TEST(NoteRedirectPolicy, FollowsValidTargetsWhileFewerThanFiveAddressesWereVisited) {
  const auto url = [](std::string_view text) { return *url::parse(text); };
  const std::vector<url::Url> four(4, url("https://xhslink.com/a"));
  const std::vector<url::Url> five(5, url("https://xhslink.com/a"));
  EXPECT_EQ(check_note_redirect(url("https://www.xiaohongshu.com/x"), four), RedirectDecision::follow);
  EXPECT_EQ(check_note_redirect(url("https://www.xiaohongshu.com/x"), five), RedirectDecision::too_many);
  EXPECT_EQ(check_note_redirect(url("https://elsewhere.example/"), five), RedirectDecision::too_many);
  EXPECT_EQ(check_note_redirect(url("https://elsewhere.example/"), four), RedirectDecision::stop);
  EXPECT_EQ(check_note_redirect(url("http://xhslink.com/"), four), RedirectDecision::stop);
  // A stand-in target is never requested; past the fifth address it is one too many like any
  // other. Over plain HTTP (not upgraded) it is not followed either.
  EXPECT_EQ(check_note_redirect(url("https://www.xiaohongshu.com/404/sec_x"), four),
            RedirectDecision::stand_in);
  EXPECT_EQ(check_note_redirect(url("https://www.xiaohongshu.com/"), five), RedirectDecision::too_many);
  EXPECT_EQ(check_note_redirect(url("http://www.xiaohongshu.com/"), four), RedirectDecision::stop);
  EXPECT_EQ(check_note_redirect(url("ftp://www.xiaohongshu.com/404"), four), RedirectDecision::stop);
}

// Calls run side by side: fifty requests are all in flight at once (the server answers none
// until all fifty arrived), a stalled server holds up nobody, and each call settles once.
TEST_F(NoteFetch, FiftyCallsProgressSideBySideThroughTheBridge) {
  constexpr int kCalls = 50;
  std::mutex mutex;
  std::condition_variable arrived_cv;
  int arrived = 0;
  const auto server = serve([&](const RecordedRequest& request, ResponseStream& out) {
    if (request.target == "/stalled") {
      out.pause(60s);
      return;
    }
    {
      std::unique_lock lock(mutex);
      ++arrived;
      arrived_cv.notify_all();
      arrived_cv.wait_for(lock, 15s, [&] { return arrived >= kCalls; });
      if (arrived < kCalls) {
        out.write(http_response(503, "only " + std::to_string(arrived) + " in flight"));
        return;
      }
    }
    out.write(http_response(200, note_page(request.target.substr(3), "正文")));
  });
  bridge::SharedState state;
  bridge::TaskRuntime tasks;
  auto settings = settings_for(server->port());
  bridge::CommandContext context{"0.1.6", &state, &tasks, public_note_extractor(settings),
                                 bridge::unavailable_dropped_image_reader()};
  lumenote::testing::CallRecorder stalled_recorder;
  auto stalled = stalled_recorder.make_call("extract_xiaohongshu_note",
                                            nlohmann::json{{"input", "https://xhslink.com/stalled"}});
  ASSERT_TRUE(bridge::dispatch_command(stalled, context));
  lumenote::testing::CallRecorder recorder;
  for (int i = 0; i < kCalls; ++i) {
    auto call = recorder.make_call(
        "extract_xiaohongshu_note", nlohmann::json{{"input", "https://xhslink.com/a/" + std::to_string(i)}});
    ASSERT_TRUE(bridge::dispatch_command(call, context));
  }
  const auto settled = recorder.wait_for(kCalls, 30s);
  ASSERT_EQ(settled.size(), static_cast<std::size_t>(kCalls));
  std::set<std::string> titles;
  for (const auto& settlement : settled) {
    ASSERT_EQ(settlement.kind, bridge::Settlement::Kind::value) << settlement.json;
    titles.insert(nlohmann::json::parse(settlement.json).at("title").get<std::string>());
  }
  EXPECT_EQ(titles.size(), static_cast<std::size_t>(kCalls));
  EXPECT_TRUE(stalled_recorder.settlements().empty());
  // The stalled call ends at its deadline with the network message, once.
  const auto late = stalled_recorder.wait_for(1, 30s);
  ASSERT_EQ(late.size(), 1U);
  EXPECT_EQ(late[0], bridge::Settlement::error_message(std::string(kNetworkMessage)));
  EXPECT_EQ(recorder.settlements().size(), static_cast<std::size_t>(kCalls));
}

}  // namespace
}  // namespace lumenote::notes
