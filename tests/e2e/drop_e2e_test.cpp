// Files dragged from another X client onto the window: the page hears the drag, reads the
// dropped image once through read_dropped_image, and may write the dropped file. The same drag
// on a HiDPI screen (GDK_SCALE=2) is told in device pixels.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/harness.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

// The window's scale factor: 1, or 2 device pixels per logical pixel.
class DropE2E : public E2ETest, public ::testing::WithParamInterface<int> {};

TEST_P(DropE2E, AnImageDraggedFromAnotherProgramIsAnnouncedAndReadOnce) {
  const int scale = GetParam();
  const auto image = home.path() / "参考图.png";
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";
  std::ofstream(image, std::ios::binary) << bytes;

  services.set_page("/login", scenario_page(R"JS(
    const seen = [];
    let done = false;
    const window_call = (name) => call('plugin:window|' + name, { label: 'main' });
    const names = ['window:drag-enter', 'window:drag-over', 'window:drag-drop', 'window:drag-leave'];
    for (const name of names) {
      await window.lumenote.listen(name, async (e) => {
        seen.push(e.event);
        if (e.event !== 'window:drag-drop' || done) return;
        done = true;
        // Where the pointer let go, on the screen and from the web view's corner.
        const pointer = await window_call('cursor_position');
        const inner = await window_call('inner_position');
        const scale = await window_call('scale_factor');
        const path = e.payload.paths[0];
        const read = await call('read_dropped_image', { path });
        const again = await call('read_dropped_image', { path });
        const write = await call('plugin:fs|write_file', { path: path + '.copy', data: btoa('x') });
        const writeDropped = await call('plugin:fs|write_file', { path, data: btoa('x') });
        await report({ seen, payload: e.payload, read, again, write, writeDropped, pointer, inner,
                       scale });
      });
    }
    await report({ ready: true });
  )JS"));
  client.start({"GDK_SCALE=" + std::to_string(scale)});
  const auto ready = expect_report();
  ASSERT_EQ(ready["ready"], true) << ready;

  const DragSource source({image}, home.path());
  source.drop_on_window();
  const auto report = expect_report(30s);

  const json seen = report["seen"];
  ASSERT_FALSE(seen.empty()) << report;
  EXPECT_EQ(seen.front(), "window:drag-enter");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "window:drag-drop"), seen.end());
  EXPECT_EQ(report["payload"]["paths"], json::array({image.string()}));
  // The drop is told where the pointer let go, in device pixels from the web view's top-left
  // corner: the pointer's place on the screen less the web view's (both device pixels).
  EXPECT_EQ(report["scale"], json({{"ok", scale}}));
  const auto pointer = report["pointer"]["ok"];
  const auto inner = report["inner"]["ok"];
  ASSERT_TRUE(pointer.is_object() && inner.is_object()) << report;
  EXPECT_EQ(report["payload"]["position"],
            json({{"x", pointer["x"].get<int>() - inner["x"].get<int>()},
                  {"y", pointer["y"].get<int>() - inner["y"].get<int>()}}))
      << report;
  EXPECT_EQ(report["read"]["ok"]["name"], "参考图.png");
  EXPECT_EQ(report["read"]["ok"]["content_type"], "image/png");
  EXPECT_EQ(report["read"]["ok"]["data_base64"], "iVBORw0KGgpyZXN0LW9mLWltYWdl");
  EXPECT_EQ(report["again"], json({{"err", "只能读取刚刚拖入客户端的图片。"}}));
  // The drop let the page write the dropped file, and nothing beside it.
  EXPECT_EQ(report["writeDropped"], json({{"ok", nullptr}}));
  EXPECT_EQ(report["write"], json({{"err", "forbidden path: " + image.string() + ".copy"}}));
}

INSTANTIATE_TEST_SUITE_P(Scale, DropE2E, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "x" + std::to_string(info.param); });

}  // namespace
}  // namespace lumenote::e2e
