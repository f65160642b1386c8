/*
 * Feeds JSON options for each kind of menu item to read_new_item and checks either the request it
 * returns or the exact error. The request holds the item's fields, with the child ids and the icon
 * beside them as the page gave them, so no model is needed here. A second test checks that the
 * table of standard items and the lookups by name and by item agree.
 */
#include "core/menu/menu_options.h"

#include <gtest/gtest.h>

namespace lumenote::menu {
namespace {

using nlohmann::json;

struct OptionsCase {
  std::string_view kind;
  std::string_view options;  // JSON text; empty: no options at all
  std::string_view error;    // empty: accepted
  // Run only for accepted rows, on the parts of the request the row is about.
  std::function<void(const NewItemRequest&)> check = nullptr;
};

// Each kind has its own set of members, and one outside it is refused by name, with case counting:
// `Text` is not `text`. A null id or accelerator reads as absent. Resource ids must fit 32 bits
// without a sign, so 4294967296, which is 2^32, is one too large. A bad element in `items` is
// reported with the type of the whole list.
const OptionsCase kCases[] = {
    {"Menu", "", ""},
    {"Menu", "null", ""},
    {"Menu", R"({"id":"bar","items":[1,2]})", "",
     [](const NewItemRequest& r) {
       EXPECT_EQ(r.fields.id, "bar");
       EXPECT_EQ(r.items, (std::vector<std::uint32_t>{1, 2}));
     }},
    {"Menu", R"({"text":"x"})", "unknown member `text` for a Menu"},
    {"Menu", R"({"items":[1,-2]})", "`items` must be a list of resource ids, not sequence"},
    {"Menu", R"({"items":[4294967296]})", "`items` must be a list of resource ids, not sequence"},
    {"Menu", R"({"items":3})", "`items` must be a list of resource ids, not integer `3`"},
    {"Menu", "[]", "`options` must be a map, not sequence"},
    {"Submenu", R"({"text":"File","enabled":false})", "",
     [](const NewItemRequest& r) {
       EXPECT_EQ(r.fields.text, "File");
       EXPECT_FALSE(r.fields.enabled);
       // An absent id stays unset instead of becoming an empty string, which the model would
       // refuse when the item is created.
       EXPECT_FALSE(r.fields.id.has_value());
     }},
    {"Submenu", "{}", "missing member `text` for a Submenu"},
    {"Submenu", R"({"text":"File","accelerator":"Ctrl+F"})", "unknown member `accelerator` for a Submenu"},
    {"MenuItem", R"({"text":"Save","accelerator":"CmdOrCtrl+S","enabled":true})", "",
     [](const NewItemRequest& r) {
       // A failed ASSERT leaves only this lambda, which is enough to keep the next line from
       // opening an empty optional.
       ASSERT_TRUE(r.fields.accelerator.has_value());
       // CmdOrCtrl becomes Control here, and the letter is written in lower case.
       EXPECT_EQ(accelerator_to_gtk(*r.fields.accelerator), "<Control>s");
       EXPECT_TRUE(r.fields.enabled);
     }},
    {"MenuItem", R"({"text":"Save","accelerator":null,"id":null})", "",
     [](const NewItemRequest& r) {
       EXPECT_FALSE(r.fields.accelerator.has_value());
       EXPECT_FALSE(r.fields.id.has_value());
     }},
    {"MenuItem", R"({"text":5})", "`text` must be a string, not integer `5`"},
    {"MenuItem", R"({"text":"a","enabled":"yes"})", "`enabled` must be a boolean, not string \"yes\""},
    {"MenuItem", R"({"text":"a","accelerator":"Ctrl+Nope"})",
     "invalid accelerator `Ctrl+Nope`: unknown key `Nope`"},
    {"MenuItem", R"({"text":"a","checked":true})", "unknown member `checked` for a MenuItem"},
    {"MenuItem", R"({"text":"a","Text":"b"})", "unknown member `Text` for a MenuItem"},
    {"MenuItem", R"({"text":"a","id":7})", "`id` must be a string, not integer `7`"},
    {"Check", R"({"text":"Wrap","checked":true})", "",
     [](const NewItemRequest& r) { EXPECT_TRUE(r.fields.checked); }},
    {"Check", R"({"text":"Wrap","checked":1})", "`checked` must be a boolean, not integer `1`"},
    {"Icon", R"({"text":"Picture","icon":"image-x-generic"})", "",
     [](const NewItemRequest& r) { EXPECT_EQ(std::get<std::string>(r.icon), "image-x-generic"); }},
    {"Icon", R"({"text":"Picture","icon":12})", "",
     [](const NewItemRequest& r) { EXPECT_EQ(std::get<std::uint32_t>(r.icon), 12U); }},
    {"Icon", R"({"text":"Picture"})", "",
     [](const NewItemRequest& r) { EXPECT_TRUE(std::holds_alternative<std::monostate>(r.icon)); }},
    {"Icon", R"({"text":"Picture","icon":""})",
     "`icon` must be an icon name or an image's resource id, not string \"\""},
    {"Icon", R"({"text":"Picture","icon":1.5})",
     "`icon` must be an icon name or an image's resource id, not floating point `1.5`"},
    {"Predefined", R"({"item":"SelectAll"})", "",
     [](const NewItemRequest& r) {
       EXPECT_EQ(r.fields.standard, Standard::select_all);
       // No text was given, so the label of the standard item is used; the next row shows a given
       // text taking its place.
       EXPECT_EQ(r.fields.text, "Select All");
     }},
    {"Predefined", R"({"item":"About","text":"About 青禾"})", "",
     [](const NewItemRequest& r) {
       EXPECT_EQ(r.fields.standard, Standard::about);
       EXPECT_EQ(r.fields.text, "About 青禾");
     }},
    {"Predefined", "{}", "missing member `item` for a Predefined"},
    {"Predefined", R"({"item":"selectAll"})", "unknown predefined item \"selectAll\""},
    {"Predefined", R"({"item":"Copy","enabled":true})", "unknown member `enabled` for a Predefined"},
};

TEST(MenuOptions, NewItemOptionsAreReadStrictlyPerKind) {
  for (const auto& c : kCases) {
    const auto kind = kind_named(c.kind);
    ASSERT_TRUE(kind) << c.kind;
    // Empty text is not valid JSON and parse would throw on it, so it is not parsed.
    const json options = c.options.empty() ? json() : json::parse(c.options);
    // A null pointer means that no options were passed, while the row with the text null passes a
    // pointer to a JSON null. A Menu accepts both.
    const auto request = read_new_item(*kind, c.options.empty() ? nullptr : &options);
    const auto input = std::string(c.kind) + " " + std::string(c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(request) << input << ": " << request.error();
      EXPECT_EQ(request->fields.kind, *kind) << input;
      if (c.check) {
        // The checks are lambdas in the table and do not know their row, so a failure inside one
        // needs the input named with it.
        SCOPED_TRACE(input);
        c.check(*request);
      }
    } else {
      ASSERT_FALSE(request) << input;
      EXPECT_EQ(request.error(), c.error) << input;
    }
  }
}

TEST(MenuOptions, EveryStandardItemHasAUniqueName) {
  std::set<std::string_view> names;
  for (const auto& entry : standard_items()) {
    // insert reports false when the name is already in the set, which catches two entries sharing
    // a name.
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_EQ(standard_named(entry.name), entry.item) << entry.name;
    // Addresses are compared: standard_info has to return the table's own entry, and a copy with
    // equal content would fail.
    EXPECT_EQ(&standard_info(entry.item), &entry) << entry.name;
  }
  // Has to change together with the table when a standard item is added or taken out.
  EXPECT_EQ(names.size(), 18U);
}

}  // namespace
}  // namespace lumenote::menu
