// The end-to-end suite runs the real client under X, always on an Xvfb of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/xvfb_display.h"

namespace {

class XvfbEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      display_ = std::make_unique<lumenote::testing::XvfbDisplay>();
      // The caller's session bus is left out too: the clients would register there and show
      // up to the desktop's services (accessibility, portals). Without one they run as in CI.
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
  }
  void TearDown() override { display_.reset(); }

 private:
  std::unique_ptr<lumenote::testing::XvfbDisplay> display_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
  return RUN_ALL_TESTS();
}
