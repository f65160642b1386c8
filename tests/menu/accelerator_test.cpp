/*
 * Checks that accelerator text such as "CmdOrCtrl+S" is parsed into modifiers and one key, and
 * that accelerator_to_gtk writes the result in GTK's notation. Refused text must give an error
 * that quotes the input and names the part at fault.
 */
#include "core/menu/accelerator.h"

#include <gtest/gtest.h>

namespace lumenote::menu {
namespace {

struct AcceleratorCase {
  std::string_view text;
  std::string_view gtk;    // empty when refused
  std::string_view error;  // empty when accepted
};

// Names are matched whatever their case, and repeated or synonymous modifiers collapse:
// "Cmd+Meta+Command+Q" gives a single <Super>. The key must come last, so in "S+Ctrl" the S is
// taken for a modifier. An empty last part means no key, but "Ctrl++" also has an empty part
// before it and fails on that; the plus key is written "Plus". Function keys run from F1 to F24
// without leading zeros.
const AcceleratorCase kCases[] = {
    {"CmdOrCtrl+S", "<Control>s", ""},
    {"CommandOrControl+Shift+s", "<Control><Shift>s", ""},
    {"ctrl+alt+DELETE", "<Control><Alt>Delete", ""},
    {"Control+Option+Del", "<Control><Alt>Delete", ""},
    {"Super+Space", "<Super>space", ""},
    {"Cmd+Meta+Command+Q", "<Super>q", ""},
    {"Shift+Shift+A", "<Shift>a", ""},
    {"F5", "F5", ""},
    {"Alt+F24", "<Alt>F24", ""},
    {"Enter", "Return", ""},
    {"Ctrl+PageDown", "<Control>Page_Down", ""},
    {"Ctrl+ArrowUp", "<Control>Up", ""},
    {"Ctrl+Plus", "<Control>plus", ""},
    {"Ctrl+-", "<Control>minus", ""},
    {"Ctrl+=", "<Control>equal", ""},
    {"Ctrl+,", "<Control>comma", ""},
    {"Ctrl+7", "<Control>7", ""},
    {"Esc", "Escape", ""},
    {"", "", "invalid accelerator ``: it has no key"},
    {"Ctrl", "", "invalid accelerator `Ctrl`: it has no key"},
    {"Ctrl+", "", "invalid accelerator `Ctrl+`: it has no key"},
    {"Ctrl++", "", "invalid accelerator `Ctrl++`: empty part"},
    {"Hyper+K", "", "invalid accelerator `Hyper+K`: unknown modifier `Hyper`"},
    {"S+Ctrl", "", "invalid accelerator `S+Ctrl`: unknown modifier `S`"},
    {"Ctrl+F25", "", "invalid accelerator `Ctrl+F25`: unknown key `F25`"},
    {"Ctrl+F0", "", "invalid accelerator `Ctrl+F0`: unknown key `F0`"},
    {"Ctrl+F05", "", "invalid accelerator `Ctrl+F05`: unknown key `F05`"},
    {"Ctrl+é", "", "invalid accelerator `Ctrl+é`: unknown key `é`"},
    {"Ctrl+Foo", "", "invalid accelerator `Ctrl+Foo`: unknown key `Foo`"},
};

TEST(Accelerator, ParsesModifiersAndOneKey) {
  for (const auto& c : kCases) {
    const auto parsed = parse_accelerator(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      // Comparing the GTK text checks the parser and the writer together.
      EXPECT_EQ(accelerator_to_gtk(*parsed), c.gtk) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace lumenote::menu
