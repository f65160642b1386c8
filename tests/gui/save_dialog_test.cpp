/*
 * Checks how the arguments of the save dialog command become its options. Each row's JSON is
 * wrapped in a command call, read through an ArgumentReader, and compared field by field with the
 * expected title, folder, file name and filters, or with the exact error text. The question
 * whether a path is a folder goes through a callback, so no real folder is needed.
 */
#include "core/gui/save_dialog.h"

#include <gtest/gtest.h>

namespace lumenote::gui {
namespace {

using nlohmann::json;

struct SaveCase {
  std::string_view args;  // JSON
  // Given in the order title, folder, file name, filters; an inner {} stands for a value that is
  // left out.
  SaveDialogOptions expected;
  std::string_view error;  // empty: accepted
};

const std::string kPrefix = "invalid args `filters` for command `plugin:dialog|save`: ";

// A default path that is a folder, or ends in a slash, is the folder as a whole. Otherwise it
// splits at the last slash: "/post.md" gives "/" and "post.md". A relative path keeps just its
// file name, so "drafts/post.md" loses "drafts". Null and an empty path count as absent. One
// leading dot is dropped from an extension, making ".jpg" into "jpg", while "." leaves nothing and
// is refused. Errors inside a filter carry its index, counted from 0.
const SaveCase kCases[] = {
    {"{}", {}, ""},
    {R"({"title":"Save the post"})", {"Save the post", {}, {}, {}}, ""},
    {R"({"title":null,"defaultPath":null,"filters":null})", {}, ""},
    {R"({"defaultPath":"/home/u/Documents/post.md"})", {{}, "/home/u/Documents", "post.md", {}}, ""},
    {R"({"defaultPath":"/home/u/Documents"})", {{}, "/home/u/Documents", {}, {}}, ""},  // a folder
    {R"({"defaultPath":"/home/u/new/"})", {{}, "/home/u/new/", {}, {}}, ""},
    {R"({"defaultPath":"/post.md"})", {{}, "/", "post.md", {}}, ""},
    {R"({"defaultPath":"post.md"})", {{}, {}, "post.md", {}}, ""},
    {R"({"defaultPath":"drafts/post.md"})", {{}, {}, "post.md", {}}, ""},
    {R"({"defaultPath":""})", {}, ""},
    {R"({"filters":[{"name":"Images","extensions":["png",".jpg"]},{"name":"All","extensions":["*"]}]})",
     {{}, {}, {}, {{"Images", {"png", "jpg"}}, {"All", {"*"}}}}, ""},
    {R"({"filters":[{"name":"None","extensions":[]}]})", {{}, {}, {}, {{"None", {}}}}, ""},
    {R"({"title":3})", {},
     "invalid args `title` for command `plugin:dialog|save`: invalid type: integer `3`, expected a string"},
    {R"({"defaultPath":true})", {},
     "invalid args `defaultPath` for command `plugin:dialog|save`: invalid type: boolean `true`, expected a string"},
    {R"({"filters":{}})", {},
     "invalid args `filters` for command `plugin:dialog|save`: invalid type: map, expected a sequence"},
    {R"({"filters":["png"]})", {},
     "invalid args `filters` for command `plugin:dialog|save`: filter 0: invalid type: string \"png\", expected a map"},
    {R"({"filters":[{"extensions":["png"]}]})", {},
     "invalid args `filters` for command `plugin:dialog|save`: filter 0: `name` must be a string"},
    {R"({"filters":[{"name":"A","extensions":["png"]},{"name":"B","extensions":"png"}]})", {},
     "invalid args `filters` for command `plugin:dialog|save`: filter 1: `extensions` must be a list of strings"},
    {R"({"filters":[{"name":"A","extensions":[1]}]})", {},
     "invalid args `filters` for command `plugin:dialog|save`: filter 0: `extensions` must be a list of strings"},
    {R"({"filters":[{"name":"A","extensions":["."]}]})", {},
     "invalid args `filters` for command `plugin:dialog|save`: filter 0: invalid extension \".\""},
    {R"({"filters":[{"name":"A","extensions":["a/b"]}]})", {},
     "invalid args `filters` for command `plugin:dialog|save`: filter 0: invalid extension \"a/b\""},
};

TEST(SaveDialogOptions, AreReadAndTheDefaultPathIsSplit) {
  // Knows a single folder. That is why "/home/u/Documents" stays whole while
  // "/home/u/Documents/post.md" is split, and why "/home/u/new/" can be taken as a folder only
  // through its trailing slash.
  const IsDirectory is_directory = [](const std::string& path) { return path == "/home/u/Documents"; };
  for (const auto& c : kCases) {
    const bridge::CommandCall call{"plugin:dialog|save", json::parse(c.args), {}, {}};
    const auto options = read_save_dialog_options(bridge::ArgumentReader(call), is_directory);
    if (c.error.empty()) {
      // The row's JSON is printed on failure, as the rows carry no names of their own. The
      // assertion ends the test here because the lines below read the options.
      ASSERT_TRUE(options) << c.args << ": " << options.error();
      EXPECT_EQ(options->title, c.expected.title) << c.args;
      EXPECT_EQ(options->folder, c.expected.folder) << c.args;
      EXPECT_EQ(options->file_name, c.expected.file_name) << c.args;
      EXPECT_EQ(options->filters, c.expected.filters) << c.args;
    } else {
      ASSERT_FALSE(options) << c.args;
      EXPECT_EQ(options.error(), c.error) << c.args;
    }
  }
}

}  // namespace
}  // namespace lumenote::gui
