// The client as a citizen of the desktop: its own words in the user's language, read as a
// screen reader reads them; its menu by keyboard; its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "e2e/harness.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

// The names of the nodes of `role` in an accessible tree.
std::set<std::string> names_of(const json& tree, const std::string& role) {
  std::set<std::string> names;
  for (const auto& node : tree) {
    if (node["role"] == role) names.insert(node["name"].get<std::string>());
  }
  return names;
}

bool has_node(const json& tree, const std::string& role, const std::string& name) {
  return std::any_of(tree.begin(), tree.end(), [&](const json& node) { return node["role"] == role && node["name"] == name; });
}

struct Language {
  const char* name;
  const char* lang;
  std::set<std::string> menu_items;  // the menu button's whole menu, submenus included
  const char* menu_button;
  const char* about;  // the About window's title and its line about the product
  const char* about_comments;
  const char* download_dialog;
  std::vector<std::string> download_buttons;  // GTK's own labels, in the same language
};

const Language kLanguages[] = {
    {"Chinese", "zh_CN.UTF-8",
     {"青禾小红书AI生图", "文件", "编辑", "视图", "窗口", "关于", "退出", "关闭窗口", "撤销", "重做", "剪切", "复制",
      "粘贴", "全选", "全屏", "最小化", "最大化"},
     "主菜单", "关于 青禾小红书AI生图", "用 AI 撰写小红书笔记并为其配图。", "保存下载的文件", {"保存(S)", "取消(C)"}},
    {"English", "C",
     {"青禾小红书AI生图", "File", "Edit", "View", "Window", "About", "Quit", "Close Window", "Undo", "Redo", "Cut",
      "Copy", "Paste", "Select All", "Full Screen", "Minimize", "Maximize"},
     "Main Menu", "About 青禾小红书AI生图", "Writes and illustrates Xiaohongshu posts with AI.", "Save Download",
     {"Save", "Cancel"}},
};

void PrintTo(const Language& language, std::ostream* out) { *out << language.name; }

class DesktopLanguageE2E : public E2ETest, public ::testing::WithParamInterface<Language> {};

TEST_P(DesktopLanguageE2E, TheWindowsOwnWordsFollowTheUsersLanguageAndReachAScreenReader) {
  const auto& language = GetParam();
  ASSERT_TRUE(std::string(language.lang) == "C" || run_command("locale -a").find("zh_CN.utf8") != std::string::npos)
      << "the tests need the zh_CN.UTF-8 locale (scripts/test makes it: localedef -i zh_CN -f UTF-8 zh_CN.UTF-8)";
  AccessibilityBus bus(home.path());
  services.set_attachment("/note.txt", "笔记\n", "note.txt");
  services.set_page("/login", scenario_page(R"JS(
    addEventListener('keydown', (e) => { if (e.key === 'd') location.href = '/note.txt'; });
    await report({ ready: true });
  )JS"));
  client.start({bus.environment(), std::string("LANG=") + language.lang, "LANGUAGE", "LC_ALL", "LC_MESSAGES"});
  EXPECT_EQ(expect_report(), json({{"ready", true}}));
  const auto windows = client.windows();
  ASSERT_EQ(windows.size(), 1U);
  const auto window = windows[0];

  // F10 opens the menu, as on any GTK window; the tree then holds its items.
  run_command("xdotool windowfocus --sync " + window + " key F10");
  json tree;
  for (int i = 0; i < 100 && names_of(tree, "menu item") != language.menu_items; ++i) {
    std::this_thread::sleep_for(100ms);
    tree = bus.tree(client.pid());
  }
  EXPECT_EQ(names_of(tree, "menu item"), language.menu_items) << tree.dump(1);
  // The header bar's button has a name of its own, and the page's area is the product's.
  EXPECT_TRUE(has_node(tree, "push button", language.menu_button)) << tree.dump(1);
  EXPECT_TRUE(has_node(tree, "filler", "青禾小红书AI生图")) << tree.dump(1);
  EXPECT_FALSE(has_node(tree, "push button", "GtkMenuButton")) << tree.dump(1);

  // From the keyboard alone: into the first submenu, past its back item, About.
  run_command("xdotool key Right sleep 0.3 key Down sleep 0.3 key Return");
  for (int i = 0; i < 100 && !has_node(tree, "frame", language.about); ++i) {
    std::this_thread::sleep_for(100ms);
    tree = bus.tree(client.pid());
  }
  EXPECT_TRUE(has_node(tree, "frame", language.about)) << tree.dump(1);
  EXPECT_TRUE(has_node(tree, "label", language.about_comments)) << tree.dump(1);
  run_command("xdotool key Escape");
  for (int i = 0; i < 100 && has_node(tree, "frame", language.about); ++i) {
    std::this_thread::sleep_for(100ms);
    tree = bus.tree(client.pid());
  }
  EXPECT_FALSE(has_node(tree, "frame", language.about)) << "Escape did not close the About window";

  // The download dialog (the menu gave the keyboard focus back to its button: a click on the
  // page takes it there).
  run_command("xdotool windowfocus --sync " + window + " mousemove --window " + window + " 600 500 click 1 key d");
  const auto buttons_found = [&] {
    const auto buttons = names_of(tree, "label");
    return std::all_of(language.download_buttons.begin(), language.download_buttons.end(),
                       [&](const std::string& name) { return buttons.contains(name); });
  };
  for (int i = 0; i < 100 && !buttons_found(); ++i) {
    std::this_thread::sleep_for(100ms);
    tree = bus.tree(client.pid());
  }
  EXPECT_TRUE(buttons_found()) << tree.dump(1);
  // GTK 4.8 gives the dialog's window the role "filler".
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [&](const json& node) {
    return node["depth"] == 1 && node["name"] == language.download_dialog;
  })) << tree.dump(1);
}

INSTANTIATE_TEST_SUITE_P(Languages, DesktopLanguageE2E, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

using CommandLineE2E = E2ETest;

// Without a display and beside a running client: nothing of the window or of the
// single-instance socket is touched.
TEST_F(CommandLineE2E, VersionAndHelpAnswerWithoutADisplayAndUnknownOptionsFail) {
  services.set_page("/login", scenario_page("await report({ ready: true });"));
  client.start();
  EXPECT_EQ(expect_report(), json({{"ready", true}}));
  const std::string run = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + (home.path() / "data").string() +
                          "' LANG=C LANGUAGE= '" + std::string(LUMENOTE_E2E_CLIENT) + "'";
  struct Row {
    const char* arguments;
    int status;
    const char* output;  // standard output and error, as printed
  };
  const Row rows[] = {
      {"--version", 0, "青禾小红书AI生图 0.1.6\n"},
      {"--help", 0,
       "Usage: lumenote-desktop [OPTION]\n\nOpens the 青禾小红书AI生图 window.\n\nOptions:\n"
       "  -h, --help     show this help and exit\n      --version  show the version and exit\n"},
      {"-h", 0, nullptr},
      {"--verbose", 2, "lumenote-desktop: unknown option --verbose\nRun 'lumenote-desktop --help' to see the options.\n"},
      {"https://example.com/", 2,
       "lumenote-desktop: unexpected argument https://example.com/\nRun 'lumenote-desktop --help' to see the options.\n"},
  };
  for (const auto& row : rows) {
    const auto result = run_command_status(run + " " + row.arguments + " 2>&1; echo \"status $?\"");
    const auto status_at = result.output.rfind("status ");
    EXPECT_EQ(result.output.substr(status_at), "status " + std::to_string(row.status)) << row.arguments;
    if (row.output != nullptr) EXPECT_EQ(result.output.substr(0, status_at), row.output) << row.arguments;
  }
  // The help names no hidden mode.
  EXPECT_EQ(run_command(run + " --help").find("apply"), std::string::npos);
  // The running client was never asked to come forward.
  EXPECT_EQ(client.output().find("window presented for a later start"), std::string::npos) << client.output();
  // In Chinese too.
  EXPECT_EQ(run_command("env -u DISPLAY LANG=zh_CN.UTF-8 '" + std::string(LUMENOTE_E2E_CLIENT) + "' --help | head -n 1"),
            "用法：lumenote-desktop [选项]");
}

}  // namespace
}  // namespace lumenote::e2e
