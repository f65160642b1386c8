// Files dragged from another X client onto the window: the page hears the drag, reads the
// dropped image once through read_dropped_image, and may write the dropped file.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/harness.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

using DropE2E = E2ETest;

// The page reports twice: first when its four listeners are in place, then from inside the first
// drop handler, which makes all its calls before it reports. The done flag keeps a second drop
// from reporting again.
TEST_F(DropE2E, AnImageDraggedFromAnotherProgramIsAnnouncedAndReadOnce) {
  const auto image = home.path() / "参考图.png";
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // client or the drag source can look.
  std::ofstream(image, std::ios::binary) << bytes;

  services.set_page("/login", scenario_page(R"JS(
    const seen = [];
    let done = false;
    const names = ['window:drag-enter', 'window:drag-over', 'window:drag-drop', 'window:drag-leave'];
    for (const name of names) {
      await window.lumenote.listen(name, async (e) => {
        seen.push(e.event);
        if (e.event !== 'window:drag-drop' || done) return;
        done = true;
        const path = e.payload.paths[0];
        const read = await call('read_dropped_image', { path });
        const again = await call('read_dropped_image', { path });
        const write = await call('plugin:fs|write_file', { path: path + '.copy', data: btoa('x') });
        const writeDropped = await call('plugin:fs|write_file', { path, data: btoa('x') });
        await report({ seen, payload: e.payload, read, again, write, writeDropped });
      });
    }
    await report({ ready: true });
  )JS"));
  client.start();
  const auto ready = expect_report();
  ASSERT_EQ(ready["ready"], true) << ready;

  // The drag starts only after the ready report; an earlier one could reach the page before it
  // listens, and the wait below would then time out.
  const DragSource source({image}, home.path());
  source.drop_on_window();
  const auto report = expect_report(30s);

  const json seen = report["seen"];
  ASSERT_FALSE(seen.empty()) << report;
  EXPECT_EQ(seen.front(), "window:drag-enter");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "window:drag-drop"), seen.end());
  EXPECT_EQ(report["payload"]["paths"], json::array({image.string()}));
  EXPECT_TRUE(report["payload"]["position"].contains("x"));
  EXPECT_EQ(report["read"]["ok"]["name"], "参考图.png");
  EXPECT_EQ(report["read"]["ok"]["content_type"], "image/png");
  // The 21 bytes written above, 8 of signature and 13 of text, make exactly 28 base64 characters
  // with no padding.
  EXPECT_EQ(report["read"]["ok"]["data_base64"], "iVBORw0KGgpyZXN0LW9mLWltYWdl");
  // The first read used up what the drop had allowed, so the same path is refused the second time.
  EXPECT_EQ(report["again"], json({{"err", "只能读取刚刚拖入客户端的图片。"}}));
  // The drop let the page write the dropped file, and nothing beside it.
  EXPECT_EQ(report["writeDropped"], json({{"ok", nullptr}}));
  EXPECT_EQ(report["write"], json({{"err", "forbidden path: " + image.string() + ".copy"}}));
}

}  // namespace
}  // namespace lumenote::e2e
