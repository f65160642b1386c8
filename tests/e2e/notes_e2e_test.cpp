// Reading a public note from the hosted page: the share text goes in, the client fetches the
// note page itself (from a loopback server holding certificates for the platform's names)
// and the page gets the note, or the one message of the step that failed.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/loopback_servers.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;
using testing::http_response;
using testing::RecordedRequest;
using testing::ResponseStream;

using NotesE2E = E2ETest;

TEST_F(NotesE2E, TheServicePageReadsANoteFromAPastedShareText) {
  const std::string note_page =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<meta property=\"og:title\" content=\"秋天的第一杯奶茶 - 小红书\">"
      "<meta name=\"description\" content=\"今天去了\n新开的店 #奶茶 #秋天， #奶茶\">"
      "<title>ignored</title></head><body>…</body></html>";
  testing::TlsTestServer notes(
      testing::notes_tls_dir() / "server.pem", testing::notes_tls_dir() / "server.key",
      [&](const RecordedRequest& request, ResponseStream& out) {
        const std::string where = request.header("Host") + request.target;
        if (where == "xhslink.com/a/AbC123xyz") {
          out.write(http_response(302, "", "Location: https://www.xiaohongshu.com/explore/66aa\r\n"));
        } else if (where == "www.xiaohongshu.com/explore/66aa") {
          out.write(http_response(200, note_page));
        } else {
          out.write(http_response(404, "not here"));
        }
      },
      LUMENOTE_TEST_NOTE_PORT);
  services.set_page("/login", scenario_page(R"JS(
    const share = '42 某某发布了一篇小红书笔记，快来看吧！ 😆 AbCdEf123 😆 ' +
                  'http://xhslink.com/a/AbC123xyz，复制本条信息，打开【小红书】App查看精彩内容！';
    await report({
      note: await call('extract_xiaohongshu_note', { input: share }),
      missing: await call('extract_xiaohongshu_note', { input: 'https://xhslink.com/a/gone' }),
      noLink: await call('extract_xiaohongshu_note', { input: '只有文字' }),
      foreign: await call('extract_xiaohongshu_note', { input: 'https://example.com/a' }),
      badArgs: await call('extract_xiaohongshu_note', { text: share }),
    });
  )JS"));
  client.start();
  const auto report = expect_report();
  EXPECT_EQ(report["note"], json({{"ok",
                                   {{"source_url", "https://www.xiaohongshu.com/explore/66aa"},
                                    {"title", "秋天的第一杯奶茶"},
                                    {"body", "今天去了 新开的店 #奶茶 #秋天， #奶茶"},
                                    {"hashtags", {"奶茶", "秋天"}}}}}));
  EXPECT_EQ(report["missing"], json({{"err", "公开笔记读取失败（HTTP 404），请改为粘贴笔记正文。"}}));
  EXPECT_EQ(report["noLink"], json({{"err", "没有识别到小红书公开分享链接。"}}));
  EXPECT_EQ(report["foreign"], json({{"err", "只允许读取小红书公开分享链接。"}}));
  EXPECT_EQ(report["badArgs"],
            json({{"err", "invalid args `input` for command `extract_xiaohongshu_note`: command "
                          "extract_xiaohongshu_note missing required key input"}}));
  // The client asked with the browser identity, over TLS, for the https form of the link.
  const auto requests = notes.requests();
  ASSERT_GE(requests.size(), 2U);
  EXPECT_EQ(requests[0].target, "/a/AbC123xyz");
  EXPECT_EQ(requests[0].header("Accept"), "text/html,application/xhtml+xml");
}

}  // namespace
}  // namespace lumenote::e2e
