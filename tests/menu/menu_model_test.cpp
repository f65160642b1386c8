/*
 * Exercises the menu tree: a Model creates items and keeps their ids unique, and the items are
 * then linked by append, prepend, insert and remove. Failures come back as a Result with a
 * message, which the tests compare word for word. Parents keep their children alive, and one item
 * may sit in several parents, so the tree is really a graph; the tests cover what that means for
 * loops, for the depth limit and for searching.
 */
#include "core/menu/menu_model.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/config/shell_config.h"
#include "core/menu/menu_options.h"

namespace lumenote::menu {
namespace {

// The text is set for a Menu as well, although that kind has no text, and create accepts it. An
// empty id is passed on as given, which is not the same as leaving the id unset.
ItemFields fields(Kind kind, std::string id, std::string text = "x") {
  ItemFields s;
  s.kind = kind;
  s.id = std::move(id);
  s.text = std::move(text);
  return s;
}

// The caller must keep the pointer, or put the item into a menu, for the item to live on. The
// check is an EXPECT because a gtest ASSERT returns without a value and cannot stand in a function
// that returns one.
std::shared_ptr<Item> make(Model& model, Kind kind, std::string id) {
  auto item = model.create(fields(kind, std::move(id)));
  EXPECT_TRUE(item) << item.error();
  return std::move(item).value();
}

std::string ids(const Item& menu) {
  std::string out;
  // One star opens the Result and the other the pointer to the list inside it, so this helper is
  // only for kinds that have items.
  for (const auto& child : **menu.items()) out += (out.empty() ? "" : ",") + child->id();
  return out;
}

TEST(MenuModel, KindsHaveTheirNamesAndProperties) {
  struct Row {
    std::string_view name;
    bool text, enabled, checked, accelerator, icon, items;
  };
  const Row rows[] = {
      {"Menu", false, false, false, false, false, true},
      {"Submenu", true, true, false, false, false, true},
      {"MenuItem", true, true, false, true, false, false},
      {"Check", true, true, true, true, false, false},
      {"Icon", true, true, false, true, true, false},
      {"Predefined", true, false, false, false, false, false},
  };
  for (const auto& row : rows) {
    const auto kind = kind_named(row.name);
    ASSERT_TRUE(kind) << row.name;
    EXPECT_EQ(kind_name(*kind), row.name);
    EXPECT_EQ(has_property(*kind, Property::text), row.text) << row.name;
    EXPECT_EQ(has_property(*kind, Property::enabled), row.enabled) << row.name;
    EXPECT_EQ(has_property(*kind, Property::checked), row.checked) << row.name;
    EXPECT_EQ(has_property(*kind, Property::accelerator), row.accelerator) << row.name;
    EXPECT_EQ(has_property(*kind, Property::icon), row.icon) << row.name;
    EXPECT_EQ(has_property(*kind, Property::items), row.items) << row.name;
  }
  // Names match exactly, case included. A separator is not a kind of its own but one of the
  // standard items.
  for (const char* name : {"menu", "Item", "", "Separator", "CheckMenuItem"}) {
    EXPECT_FALSE(kind_named(name)) << name;
  }
}

TEST(MenuModel, PropertiesAKindLacksAreRefusedWithItsName) {
  Model model;
  const auto menu = make(model, Kind::menu, "bar");
  const auto item = make(model, Kind::item, "save");
  const auto predefined = make(model, Kind::predefined, "copy");
  // The kind is checked before the argument: appending an empty list to a MenuItem fails though
  // there is nothing to add, remove reports the lack of items and not the absent child, and
  // clearing an accelerator is refused too. std::function lets lambdas of different types share
  // one array.
  const std::array<std::pair<std::function<Result<void>()>, std::string_view>, 8> rows = {{
      {[&] { return menu->set_text("x"); }, "Menu `bar` has no text"},
      {[&] { return menu->set_enabled(false); }, "Menu `bar` has no enabled state"},
      {[&] { return item->set_checked(true); }, "MenuItem `save` has no checked state"},
      {[&] { return item->set_icon(std::string("document-save")); }, "MenuItem `save` has no icon"},
      {[&] { return predefined->set_accelerator(std::nullopt); }, "Predefined `copy` has no accelerator"},
      {[&] { return predefined->set_enabled(true); }, "Predefined `copy` has no enabled state"},
      {[&] { return item->append({}); }, "MenuItem `save` has no items"},
      {[&] { return item->remove(*menu); }, "MenuItem `save` has no items"},
  }};
  for (const auto& [action, message] : rows) {
    const auto outcome = action();
    ASSERT_FALSE(outcome) << message;
    EXPECT_EQ(outcome.error(), message);
  }
  // Reading a property the kind lacks fails with the same words as writing it.
  EXPECT_EQ(menu->text().error(), "Menu `bar` has no text");
  EXPECT_EQ(item->checked().error(), "MenuItem `save` has no checked state");
}

TEST(MenuModel, StatesAreKeptAndReadBack) {
  Model model;
  ItemFields check_fields = fields(Kind::check, "wrap", "Wrap");
  check_fields.checked = true;
  check_fields.enabled = false;
  check_fields.accelerator = parse_accelerator("Ctrl+W").value();
  const auto check = model.create(check_fields).value();
  EXPECT_EQ(check->text().value(), "Wrap");
  EXPECT_TRUE(check->checked().value());
  EXPECT_FALSE(check->enabled().value());
  // value() opens the Result and the star opens the optional inside it. The W of Ctrl+W comes out
  // in lower case.
  EXPECT_EQ(accelerator_to_gtk(*check->accelerator().value()), "<Control>w");
  ASSERT_TRUE(check->set_checked(false));
  ASSERT_TRUE(check->set_enabled(true));
  ASSERT_TRUE(check->set_text("Wrap lines"));
  ASSERT_TRUE(check->set_accelerator(std::nullopt));
  EXPECT_FALSE(check->checked().value());
  EXPECT_TRUE(check->enabled().value());
  EXPECT_EQ(check->text().value(), "Wrap lines");
  // The call succeeds with an empty optional, since a Check may have an accelerator; a kind that
  // lacks the property gives an error instead.
  EXPECT_FALSE(check->accelerator().value().has_value());

  const auto icon = make(model, Kind::icon, "pic");
  ASSERT_TRUE(icon->set_icon(std::string("image-x-generic")));
  EXPECT_EQ(std::get<std::string>(icon->icon().value()), "image-x-generic");
}

TEST(MenuModel, IdsAreUniqueAmongLiveItemsAndChosenWhenAbsent) {
  Model model;
  // Not const, so that it can be reset below. The model does not keep an item alive: dropping the
  // last pointer destroys the item.
  auto first = make(model, Kind::item, "same");
  const auto again = model.create(fields(Kind::item, "same"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "menu item id `same` is already in use");
  // An empty id is an error, while an id left unset, as in `unnamed` below, makes the model choose
  // one.
  EXPECT_EQ(model.create(fields(Kind::item, "")).error(), "a menu item id cannot be empty");
  first.reset();  // gone: its id is free again
  EXPECT_TRUE(model.create(fields(Kind::item, "same")));

  auto taken = make(model, Kind::item, "item-1");
  ItemFields unnamed;
  const auto a = model.create(unnamed).value();
  const auto b = model.create(unnamed).value();
  EXPECT_EQ(a->id(), "item-2");  // item-1 was taken by the page
  EXPECT_EQ(b->id(), "item-3");
}

// Each row starts from: menu `m` holding [a, b]; submenu `s` holding [c]; `d`, `e` free;
// another menu `n`.
struct InsertCase {
  std::string_view what;
  // The map comes by plain reference because its operator[] is not const. That operator also adds
  // a null pointer for an id it does not know, so a row may only use ids the test has filled in.
  std::function<Result<void>(std::map<std::string, std::shared_ptr<Item>>&)> action;
  std::string_view error;  // empty: succeeds
  std::string_view m_after;
  std::string_view s_after;
};

// Positions run from 0 to the size, so with [a, b] position 2 appends and 3 is an error. An item
// may be in two menus at once, as `a` ends up in both `m` and `s`, but not twice in the same one.
// A list is taken whole or not at all: in [d, n] the Menu `n` is refused, and `d` stays out as
// well.
const InsertCase kInsertCases[] = {
    {"append", [](auto& i) { return i["m"]->append(std::array{i["d"], i["e"]}); }, "", "a,b,d,e", "c"},
    {"prepend", [](auto& i) { return i["m"]->prepend(std::array{i["d"], i["e"]}); }, "", "d,e,a,b", "c"},
    {"insert in the middle", [](auto& i) { return i["m"]->insert(1, std::array{i["d"]}); }, "", "a,d,b", "c"},
    {"insert at the end", [](auto& i) { return i["m"]->insert(2, std::array{i["d"]}); }, "", "a,b,d", "c"},
    {"insert past the end", [](auto& i) { return i["m"]->insert(3, std::array{i["d"]}); },
     "position 3 is out of range: Menu `m` has 2 items", "a,b", "c"},
    {"a submenu into a menu", [](auto& i) { return i["m"]->append(std::array{i["s"]}); }, "", "a,b,s", "c"},
    {"an item into two menus", [](auto& i) { return i["s"]->append(std::array{i["a"]}); }, "", "a,b", "c,a"},
    {"nothing", [](auto& i) { return i["m"]->append({}); }, "", "a,b", "c"},
    {"a menu into a menu", [](auto& i) { return i["m"]->append(std::array{i["n"]}); },
     "Menu `n` cannot be put inside another menu; use a Submenu", "a,b", "c"},
    {"a submenu into itself", [](auto& i) { return i["s"]->append(std::array{i["s"]}); },
     "Submenu `s` cannot be put inside itself", "a,b", "c"},
    {"a submenu below itself",
     [](auto& i) {
       auto inner = i["t"];
       if (auto ok = i["s"]->append(std::array{inner}); !ok) return ok;
       // `t` is inside `s` by now, so this would close a loop. Only this second call is refused;
       // the first one stands, which is why `s` ends as c,t.
       return inner->append(std::array{i["s"]});
     },
     "Submenu `s` cannot be put inside itself", "a,b", "c,t"},
    {"an item twice", [](auto& i) { return i["m"]->append(std::array{i["a"]}); },
     "MenuItem `a` is already in Menu `m`", "a,b", "c"},
    {"the same item twice in one call", [](auto& i) { return i["m"]->append(std::array{i["d"], i["d"]}); },
     "MenuItem `d` is already in Menu `m`", "a,b", "c"},
    {"all or nothing", [](auto& i) { return i["m"]->append(std::array{i["d"], i["n"]}); },
     "Menu `n` cannot be put inside another menu; use a Submenu", "a,b", "c"},
    {"remove", [](auto& i) { return i["m"]->remove(*i["a"]); }, "", "b", "c"},
    {"remove what is not there", [](auto& i) { return i["m"]->remove(*i["c"]); },
     "MenuItem `c` is not in Menu `m`", "a,b", "c"},
    {"remove at",
     [](auto& i) -> Result<void> {
       auto removed = i["m"]->remove_at(1);
       // The error is wrapped anew because the action returns a Result<void>, not a Result holding
       // an item.
       if (!removed) return fail(removed.error());
       if (*removed != i["b"]) return fail("removed another item");
       return {};
     },
     "", "a", "c"},
    {"remove at past the end",
     [](auto& i) -> Result<void> {
       auto removed = i["m"]->remove_at(2);
       if (!removed) return fail(removed.error());
       // A position past the end is no error here: the call succeeds with a null pointer, unlike
       // insert, which refuses a position out of range.
       if (*removed) return fail("removed an item");
       return {};
     },
     "", "a,b", "c"},
    {"remove at from an item",
     [](auto& i) -> Result<void> {
       auto removed = i["a"]->remove_at(0);
       if (!removed) return fail(removed.error());
       return {};
     },
     "MenuItem `a` has no items", "a,b", "c"},
};

TEST(MenuModel, InsertAndRemoveFollowTheRules) {
  for (const auto& c : kInsertCases) {
    // Each row gets a new model, because the rows reuse the same ids and change the menus.
    Model model;
    std::map<std::string, std::shared_ptr<Item>> items;
    items["m"] = make(model, Kind::menu, "m");
    items["n"] = make(model, Kind::menu, "n");
    items["s"] = make(model, Kind::submenu, "s");
    // Empty and in no menu at the start; the row that tries to put `s` below itself is the one
    // that uses it.
    items["t"] = make(model, Kind::submenu, "t");
    for (const char* id : {"a", "b", "c", "d", "e"}) items[id] = make(model, Kind::item, id);
    ASSERT_TRUE(items["m"]->append(std::array{items["a"], items["b"]}));
    ASSERT_TRUE(items["s"]->append(std::array{items["c"]}));

    const auto outcome = c.action(items);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome) << c.what << ": " << outcome.error();
    } else {
      ASSERT_FALSE(outcome) << c.what;
      EXPECT_EQ(outcome.error(), c.error) << c.what;
    }
    // Compared after failures too, so a refused call that had already changed a list would show
    // here.
    EXPECT_EQ(ids(*items["m"]), c.m_after) << c.what;
    EXPECT_EQ(ids(*items["s"]), c.s_after) << c.what;
  }
}

// A page builds its trees one call at a time, in any order; whatever the order, a chain of
// items each inside the next stays at most 64 items long.
TEST(MenuModel, ChainsOfMenusAreAtMost64ItemsLong) {
  // `count` new submenus s<first>, s<first+1>, ..., each put inside the one before it; built
  // from the top down or from the bottom up.
  const auto chain = [](Model& model, int first, int count, bool top_down) {
    std::vector<std::shared_ptr<Item>> made;
    for (int i = first; i < first + count; ++i) made.push_back(make(model, Kind::submenu, "s" + std::to_string(i)));
    for (int i = 1; i < count; ++i) {
      // With a count of 4, top down puts 1 into 0, then 2 into 1 and 3 into 2; bottom up starts
      // with 3 into 2 and ends with 1 into 0. The chain is the same, but bottom up attaches
      // submenus that already have others below them, so the limit has to count downwards as well
      // as upwards.
      const auto at = static_cast<std::size_t>(top_down ? i : count - i);
      EXPECT_TRUE(made[at - 1]->append(std::array{made[at]}));
    }
    return made;
  };
  struct Case {
    std::string_view what;
    std::function<Result<void>(Model&)> build;  // its last step is the one judged
    std::string_view error;                     // empty: succeeds
  };
  const Case cases[] = {
      {"a Menu over 63 Submenus built from the top", [&](Model& model) {
         const auto m = make(model, Kind::menu, "m");
         const auto below = chain(model, 1, 62, true);
         EXPECT_TRUE(m->append(std::array{below.front()}));
         // `m` is the first, s1 to s62 bring the chain to 63, and s63 is the 64th, the last that
         // fits.
         return below.back()->append(std::array{make(model, Kind::submenu, "s63")});
       }, ""},
      {"one more from the top", [&](Model& model) {
         const auto m = make(model, Kind::menu, "m");
         const auto below = chain(model, 1, 63, true);
         EXPECT_TRUE(m->append(std::array{below.front()}));
         // `m` and 63 submenus already make 64, so even a plain item, which can hold nothing
         // itself, is one too many.
         return below.back()->append(std::array{make(model, Kind::item, "x")});
       }, "MenuItem `x` cannot be put inside Submenu `s63`: menus nest at most 64 levels deep"},
      {"63 Submenus built from the bottom, then put in a Menu", [&](Model& model) {
         // What hangs below the added submenu counts: 1 for the Menu and 63 for the chain make 64.
         return make(model, Kind::menu, "m")->append(std::array{chain(model, 1, 63, false).front()});
       }, ""},
      {"64 Submenus built from the bottom, then put in a Menu", [&](Model& model) {
         // 1 + 64 = 65. The message names the submenu being added, s1, and not the one at the
         // bottom that goes over the limit.
         return make(model, Kind::menu, "m")->append(std::array{chain(model, 1, 64, false).front()});
       }, "Submenu `s1` cannot be put inside Menu `m`: menus nest at most 64 levels deep"},
      {"two chains of 32 joined", [&](Model& model) {
         const auto upper = chain(model, 1, 32, true);
         return upper.back()->append(std::array{chain(model, 33, 32, false).front()});
       }, ""},
      {"two chains of 32 and 33 joined", [&](Model& model) {
         const auto upper = chain(model, 1, 32, true);
         // The length above the joint and the length below it are added up: 32 + 33 = 65, though
         // each chain alone is well within the limit.
         return upper.back()->append(std::array{chain(model, 33, 33, false).front()});
       }, "Submenu `s33` cannot be put inside Submenu `s32`: menus nest at most 64 levels deep"},
      // An item in two menus counts where it sits deepest.
      {"below a shared submenu, one level too many", [&](Model& model) {
         const auto shared = make(model, Kind::submenu, "shared");
         // Under `m` alone, `shared` is at level 2 and has plenty of room below it.
         EXPECT_TRUE(make(model, Kind::menu, "m")->append(std::array{shared}));
         const auto deep = chain(model, 1, 63, true);
         // Still allowed: `shared` becomes the 64th of this chain. From now on this longer way
         // down decides, so `x` would be at level 65.
         EXPECT_TRUE(deep.back()->append(std::array{shared}));
         return shared->append(std::array{make(model, Kind::item, "x")});
       }, "MenuItem `x` cannot be put inside Submenu `shared`: menus nest at most 64 levels deep"},
      // Taking an item out, or a menu going away, makes room again.
      {"after the bottom submenu was taken out", [&](Model& model) {
         const auto full = chain(model, 1, 64, true);
         EXPECT_TRUE(full[62]->remove(*full[63]));
         // full[62] is s63 at level 63; with s64 gone, `x` takes level 64.
         return full[62]->append(std::array{make(model, Kind::item, "x")});
       }, ""},
      {"after the bottom submenu was taken out by position", [&](Model& model) {
         const auto full = chain(model, 1, 64, true);
         // s64 is the only item in s63, so it sits at position 0.
         EXPECT_TRUE(full[62]->remove_at(0));
         return full[62]->append(std::array{make(model, Kind::item, "x")});
       }, ""},
      {"after the deeper of two menus holding a submenu went away", [&](Model& model) {
         const auto shared = make(model, Kind::submenu, "shared");
         EXPECT_TRUE(make(model, Kind::menu, "m")->append(std::array{shared}));
         {
           // The chain lives only in this block. When it is destroyed, `shared` falls back from
           // level 64 to level 2 and `x` lands at level 3. If a parent that is gone still counted,
           // the last append would be refused.
           const auto deep = chain(model, 1, 63, true);
           EXPECT_TRUE(deep.back()->append(std::array{shared}));
         }
         return shared->append(std::array{make(model, Kind::item, "x")});
       }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Model model;
    const auto outcome = c.build(model);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome) << outcome.error();
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), c.error);
    }
  }
}

// A page putting submenu after submenu into the last one gets no deeper than the limit, and the
// tree it made goes away without trouble.
TEST(MenuModel, TenThousandSubmenusDeepStopAtTheLimit) {
  Model model;
  auto top = make(model, Kind::menu, "m");
  auto bottom = top;
  // Counts the Menu itself, so the expected 64 means that 63 submenus, s0 to s62, were accepted.
  int depth = 1;
  for (int i = 0; i < 10'000; ++i) {
    auto next = make(model, Kind::submenu, "s" + std::to_string(i));
    // Once the limit is reached `bottom` no longer moves: each further submenu is offered to the
    // same parent, refused, and dropped at the end of the turn.
    if (bottom->append(std::array{next})) {
      bottom = next;
      ++depth;
    }
  }
  EXPECT_EQ(depth, 64);
}

TEST(MenuModel, FindSearchesEverythingBelowDepthFirst) {
  Model model;
  const auto menu = make(model, Kind::menu, "m");
  const auto file = make(model, Kind::submenu, "file");
  const auto recent = make(model, Kind::submenu, "recent");
  const auto open = make(model, Kind::item, "open");
  const auto last = make(model, Kind::item, "last");
  ASSERT_TRUE(recent->append(std::array{last}));
  ASSERT_TRUE(file->append(std::array{open, recent}));
  ASSERT_TRUE(menu->append(std::array{file}));
  EXPECT_EQ(menu->find("file"), file);
  EXPECT_EQ(menu->find("last"), last);
  EXPECT_EQ(file->find("open"), open);
  EXPECT_EQ(menu->find("m"), nullptr);  // only below
  EXPECT_EQ(recent->find("open"), nullptr);
  // An item that cannot hold others answers with null, so callers need no check of the kind before
  // searching.
  EXPECT_EQ(open->find("open"), nullptr);
}

// 62 levels of two submenus, each holding both of the next level: 124 items, and 2^62 paths
// from the top to the bottom. Looking for an id that is not there visits each item once,
// where it once followed every path and held the thread for good.
TEST(MenuModel, FindVisitsASharedSubmenuOnce) {
  Model model;
  const auto menu = make(model, Kind::menu, "m");
  std::vector<std::shared_ptr<Item>> level = {make(model, Kind::submenu, "a0"), make(model, Kind::submenu, "b0")};
  ASSERT_TRUE(menu->append(std::array{level[0], level[1]}));
  // With the Menu above and the item at the bottom this makes 1 + 62 + 1 = 64 levels, exactly the
  // depth limit. One more turn and the item at the bottom would be refused.
  for (int depth = 1; depth < 62; ++depth) {
    const std::vector<std::shared_ptr<Item>> next = {make(model, Kind::submenu, "a" + std::to_string(depth)),
                                                     make(model, Kind::submenu, "b" + std::to_string(depth))};
    for (const auto& holder : level) ASSERT_TRUE(holder->append(std::array{next[0], next[1]}));
    // From here on the previous level is kept alive by its parents alone, since this vector lets
    // go of it.
    level = next;
  }
  const auto bottom = make(model, Kind::item, "bottom");
  ASSERT_TRUE(level[1]->append(std::array{bottom}));
  // An id that is not there forces the search through the whole graph; a hit could end it early
  // and hide repeated visits.
  EXPECT_EQ(menu->find("missing"), nullptr);
  EXPECT_EQ(menu->find("bottom"), bottom);
}

TEST(MenuModel, TheDefaultMenuMirrorsTheWindowMenu) {
  Model model;
  const std::vector<config::Menu> menus = {
      {"App", {{config::MenuItem::Kind::about}, {config::MenuItem::Kind::separator},
               {config::MenuItem::Kind::hide}, {config::MenuItem::Kind::quit}}},
      {"Edit", {{config::MenuItem::Kind::copy}, {config::MenuItem::Kind::select_all}}},
      {"Help", {}},
  };
  const auto bar = build_default_menu(model, menus).value();
  EXPECT_EQ(bar->kind(), Kind::menu);
  // The list belongs to the menu, so `bar` has to outlive this reference and the ones taken
  // through it below.
  const auto& submenus = **bar->items();
  ASSERT_EQ(submenus.size(), 3U);
  EXPECT_EQ(submenus[0]->text().value(), "App");
  EXPECT_EQ(submenus[2]->text().value(), "Help");
  // A configured menu without entries still becomes a submenu, an empty one.
  EXPECT_TRUE((**submenus[2]->items()).empty());
  const auto& app = **submenus[0]->items();
  ASSERT_EQ(app.size(), 4U);
  EXPECT_EQ(app[0]->standard(), Standard::about);
  EXPECT_EQ(app[1]->standard(), Standard::separator);
  EXPECT_EQ(app[2]->standard(), Standard::hide);
  // An entry that means nothing on Linux is still put into the menu; the flag in its standard_info
  // marks it.
  EXPECT_FALSE(standard_info(app[2]->standard()).linux_meaning);
  // The configuration gives only a kind for this entry, so the label comes from the standard item.
  EXPECT_EQ(app[3]->text().value(), "Quit");
  EXPECT_EQ((**submenus[1]->items())[1]->text().value(), "Select All");
}

TEST(MenuModel, LiteralLabelsDoubleUnderscores) {
  // In a GTK label with mnemonics one underscore marks the key and two stand for a literal one.
  // Each underscore is therefore doubled: one becomes two, two become four.
  EXPECT_EQ(literal_label("Save_As __x"), "Save__As ____x");
  EXPECT_EQ(literal_label("小红书"), "小红书");
}

}  // namespace
}  // namespace lumenote::menu
