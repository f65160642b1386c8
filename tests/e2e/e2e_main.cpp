// The end-to-end suite runs the real client under X. Without a display it starts its own Xvfb.
#include <gtest/gtest.h>

#include <memory>

#include "support/xvfb_display.h"

namespace {

class XvfbEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      display_ = std::make_unique<lumenote::testing::XvfbDisplay>();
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
