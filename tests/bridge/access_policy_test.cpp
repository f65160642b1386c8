/*
 * Checks the rules that decide whether a page may call a native command, and the small helpers
 * around that decision. One capability, built once from a single service pattern, is shared by the
 * tests and passed to the access check with a command, window labels and a page origin; the answer
 * is a variant of granted, refused or exempt. Other tests cover the steps before that check:
 * classifying an address as own or remote, and tying a call to the committed document. The rest
 * cover where the bridge scripts are injected and how a command name is split into service and
 * command. The tests only read the shared capability, so they can run in any order.
 */
#include "core/bridge/access_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "support/granted_commands.h"

namespace lumenote::bridge {
namespace {

// The remote grants are built from this pattern. It names no port, so an address with the scheme's
// default port written out matches and one with another port does not.
constexpr std::string_view kPattern = "https://app.example.com/*";

// Built on the first call and kept for the whole test program. It is handed out as const, so a
// test that needs a different capability has to change a copy.
const PageCapability& capability() {
  // The capability stays inside its Result: moving it out (into a static PageCapability) makes
  // GCC 12 at -O2 and above report the maps' move as freeing a non-heap object
  // (-Wfree-nonheap-object, a false positive in libstdc++'s inlined hashtable code).
  static const Result<PageCapability> built = [] {
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda must
    // return a Result.
    auto result = build_page_capability(kPattern);
    EXPECT_TRUE(result) << result.error();
    return result;
  }();
  return built.value();
}

// One page asking from one window. The origin carries both the address and the kind, own or
// remote, so these rows set the kind directly and do not depend on classify_page.
struct AccessCase {
  std::string_view what;
  PageOrigin origin;
  std::string_view window = "main";
  bool granted;
};

// Two tests walk these rows: one expects each row's `granted`, the other ignores it because its
// commands are refused everywhere. A refused row typically differs from an accepted one in a
// single respect, such as scheme, port, host or window label, so a failure points at the rule that
// broke. In the look-alike credentials row the real host is what follows the @ sign.
const AccessCase kCases[] = {
    {"own page", PageOrigin::own_page("lumenote://localhost/index.html"), "main", true},
    {"start address", PageOrigin::remote_page("https://app.example.com/login?desktop=1&fresh=0.1.6"),
     "main", true},
    {"root", PageOrigin::remote_page("https://app.example.com/"), "main", true},
    {"deep path, query and fragment",
     PageOrigin::remote_page("https://app.example.com/a/b/c.html?x=1&y=%20#frag"), "main", true},
    {"explicit default port", PageOrigin::remote_page("https://app.example.com:443/x"), "main", true},
    {"upper-case host", PageOrigin::remote_page("HTTPS://APP.EXAMPLE.COM/x"), "main", true},
    {"plain http on the service host", PageOrigin::remote_page("http://app.example.com/login"),
     "main", false},
    {"another host", PageOrigin::remote_page("https://other.example.com/login"), "main", false},
    {"a subdomain", PageOrigin::remote_page("https://x.app.example.com/"), "main", false},
    {"another port", PageOrigin::remote_page("https://app.example.com:8443/login"), "main", false},
    {"look-alike suffix", PageOrigin::remote_page("https://app.example.com.evil.test/"), "main",
     false},
    {"look-alike credentials", PageOrigin::remote_page("https://app.example.com@evil.test/"),
     "main", false},
    {"credentials on the service host",
     PageOrigin::remote_page("https://user:pw@app.example.com/"), "main", false},
    {"look-alike prefix", PageOrigin::remote_page("https://evilapp.example.com/"), "main", false},
    {"not a URL", PageOrigin::remote_page("not a url"), "main", false},
    {"another window label, remote", PageOrigin::remote_page("https://app.example.com/login"),
     "settings", false},
    {"another window label, own page", PageOrigin::own_page("lumenote://localhost/"), "main2",
     false},
    {"empty window label", PageOrigin::remote_page("https://app.example.com/login"), "", false},
};

TEST(AccessPolicy, GrantsOnlyTheServiceOriginAndOwnPagesInTheMainWindow) {
  for (const std::string_view command :
       {"desktop_runtime_info", "plugin:window|inner_size", "plugin:fs|write_file"}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(command) + " / " + std::string(c.what) + " / " + c.origin.address);
      // The same label goes into both label arguments, so no row here covers two labels that
      // differ.
      const auto decision = check_page_access(capability(), command, c.window, c.window, c.origin);
      if (c.granted) {
        const auto* granted = std::get_if<AccessGranted>(&decision);
        ASSERT_NE(granted, nullptr);
        // The capability holds two grants for each name, one for own pages and one for the
        // service's. A size of 1 shows that the grant for the other kind was filtered out; 2 would
        // mean the origin was not considered.
        EXPECT_EQ(granted->grants.size(), 1U);  // exactly the grant of the page's kind
      } else {
        const auto* refused = std::get_if<AccessRefused>(&decision);
        ASSERT_NE(refused, nullptr);
        // The text is the same whether the scheme, host, port or window label failed, so the
        // caller learns only which command was refused.
        EXPECT_EQ(refused->message, "Command " + std::string(command) + " not allowed by ACL");
      }
    }
  }
}

// Includes the rows that pass in the test above: a command outside the table stays refused even
// for an own page in the main window.
TEST(AccessPolicy, RefusesWhatIsNotGrantedFromEveryOrigin) {
  for (const std::string_view command : testing::kNotGrantedCommands) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(command) + " / " + std::string(c.what));
      const auto decision = check_page_access(capability(), command, c.window, c.window, c.origin);
      const auto* refused = std::get_if<AccessRefused>(&decision);
      ASSERT_NE(refused, nullptr);
      EXPECT_EQ(refused->message, "Command " + std::string(command) + " not allowed by ACL");
    }
  }
}

// Both the label and the origin here would fail the ordinary check, so the exemption depends on
// the command name alone. It is reported as its own alternative, not as a grant.
TEST(AccessPolicy, ChannelFetchIsExempt) {
  EXPECT_TRUE(std::holds_alternative<AccessExempt>(check_page_access(
      capability(), kFetchChannelDataCommand, "other", "other", PageOrigin::remote_page("x:"))));
}

// The policy grants exactly the names of the table, each once for the shell's own pages and
// once for the service's pages, both in the window "main" only.
TEST(AccessPolicy, GrantsExactlyTheListedNames) {
  // A set drops duplicates, so a name listed twice in the table would leave 91 entries and stop
  // the test before anything is compared with it.
  const std::set<std::string_view> expected(std::begin(testing::kGrantedCommands),
                                            std::end(testing::kGrantedCommands));
  ASSERT_EQ(expected.size(), 92U);

  const auto names = granted_command_names();
  EXPECT_EQ(names.size(), 92U);  // no name twice
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), expected);
  std::set<std::string_view> in_policy;
  for (const auto& [name, grants] : capability().granted) {
    in_policy.insert(name);
    SCOPED_TRACE(name);
    // Must stop the test on a mismatch, since the next lines index both entries. The order is
    // fixed as well: own pages first, then the service pattern.
    ASSERT_EQ(grants.size(), 2U);
    EXPECT_TRUE(std::holds_alternative<OwnPagesOrigin>(grants[0].origin));
    EXPECT_TRUE(std::holds_alternative<url::UrlPattern>(grants[1].origin));
    for (const auto& grant : grants) {
      EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"});
      EXPECT_TRUE(grant.webview_patterns.empty());
    }
  }
  EXPECT_EQ(in_policy, expected);
  EXPECT_TRUE(capability().denied.empty());

  // The same table again through the check itself: 92 names, two origins and two labels give 368
  // decisions, half granted and half refused.
  for (const std::string_view command : testing::kGrantedCommands) {
    for (const auto& origin : {PageOrigin::own_page("lumenote://localhost/index.html"),
                               PageOrigin::remote_page("https://app.example.com/login")}) {
      SCOPED_TRACE(std::string(command) + " / " + origin.address);
      EXPECT_TRUE(std::holds_alternative<AccessGranted>(
          check_page_access(capability(), command, "main", "main", origin)));
      EXPECT_TRUE(std::holds_alternative<AccessRefused>(
          check_page_access(capability(), command, "other", "other", origin)));
    }
  }
  // The program's own permission catalogue: one allowing and one denying each own command.
  const std::set<std::pair<std::string_view, std::string_view>> own_permissions = {
      {"allow-desktop-runtime-info", "desktop_runtime_info"},
      {"deny-desktop-runtime-info", "desktop_runtime_info"},
      {"allow-extract-xiaohongshu-note", "extract_xiaohongshu_note"},
      {"deny-extract-xiaohongshu-note", "extract_xiaohongshu_note"},
      {"allow-read-dropped-image", "read_dropped_image"},
      {"deny-read-dropped-image", "read_dropped_image"},
  };
  std::set<std::pair<std::string_view, std::string_view>> catalogue;
  // Three own commands with two permissions each give six pairs. A new own command needs both its
  // allowing and its denying pair in the expected set above.
  for (const auto& permission : kOwnPermissions) catalogue.emplace(permission.identifier, permission.command);
  EXPECT_EQ(catalogue, own_permissions);
}

TEST(AccessPolicy, DeniedEntriesWinOverGrants) {
  PageCapability with_denial = capability();
  // The denial is limited to own pages in the main window. It overrides the grant there, while the
  // service's page keeps its grant for the same command, so a denial is matched by origin and not
  // by name alone.
  with_denial.denied["desktop_runtime_info"].push_back({OwnPagesOrigin{}, {"main"}, {}});
  const auto own = PageOrigin::own_page("lumenote://localhost/");
  EXPECT_TRUE(std::holds_alternative<AccessRefused>(
      check_page_access(with_denial, "desktop_runtime_info", "main", "main", own)));
  EXPECT_TRUE(std::holds_alternative<AccessGranted>(check_page_access(
      with_denial, "desktop_runtime_info", "main", "main",
      PageOrigin::remote_page("https://app.example.com/"))));
}

TEST(AccessPolicy, PageOriginComesFromTheSchemeAndHostTheShellServes) {
  // The main scheme counts as own only with its host, while a further scheme counts with any host.
  // The development server must match in scheme, host and port: port 9400 over http is own, but
  // 9401, or 9400 over https, is remote.
  const OwnSchemes own{"lumenote", "localhost", {"lumenote-asset"}, "http://127.0.0.1:9400"};
  const std::pair<std::string_view, PageOrigin::Kind> cases[] = {
      {"lumenote://localhost/index.html", PageOrigin::Kind::own},
      {"lumenote://localhost/anything?x#y", PageOrigin::Kind::own},
      {"lumenote://elsewhere/index.html", PageOrigin::Kind::remote},
      {"lumenote-asset://any/thing", PageOrigin::Kind::own},
      {"https://localhost/", PageOrigin::Kind::remote},
      {"about:blank", PageOrigin::Kind::remote},
      {"http://127.0.0.1:9400/login?desktop=1", PageOrigin::Kind::own},  // development server
      {"http://127.0.0.1:9401/", PageOrigin::Kind::remote},
      {"https://127.0.0.1:9400/", PageOrigin::Kind::remote},
      {"", PageOrigin::Kind::remote},
  };
  for (const auto& [address, kind] : cases) {
    SCOPED_TRACE(address);
    const auto origin = classify_page(address, own);
    EXPECT_EQ(origin.kind, kind);
    // The address is kept as given, even when it is empty and the page falls back to remote.
    EXPECT_EQ(origin.address, address);
  }
}

TEST(AccessPolicy, ACallIsJudgedAsTheCommittedDocumentThatMadeIt) {
  const OwnSchemes own{"lumenote", "localhost", {}, ""};
  struct Case {
    std::string_view document;   // as the relay read it inside the calling document
    std::string_view committed;  // the web view's committed document
    std::optional<PageOrigin::Kind> judged;
  };
  // Scheme, host and port of the two addresses must agree; path, query and fragment may differ. A
  // foreign document that matches its own committed address still gets an origin, of kind remote,
  // and it is then up to the access check to refuse it. No value means the call cannot be tied to
  // the committed document at all.
  const Case cases[] = {
      {"https://app.example.com/login?desktop=1", "https://app.example.com/login?desktop=1", PageOrigin::Kind::remote},
      // The document moved within its origin (history.pushState, a fragment).
      {"https://app.example.com/editor#x", "https://app.example.com/login", PageOrigin::Kind::remote},
      {"lumenote://localhost/index.html", "lumenote://localhost/", PageOrigin::Kind::own},
      // A foreign document whose navigation toward the service is still pending: the web view's
      // active address is already the service's, but the committed document is the foreign one.
      {"https://evil.example/", "https://evil.example/", PageOrigin::Kind::remote},
      // The service's document calling after a foreign one committed (or before its own did).
      {"https://app.example.com/login", "https://evil.example/", std::nullopt},
      {"https://evil.example/", "https://app.example.com/login", std::nullopt},
      {"https://app.example.com/", "http://app.example.com/", std::nullopt},
      {"https://app.example.com/", "https://app.example.com:8443/", std::nullopt},
      {"https://app.example.com/", "", std::nullopt},  // nothing committed yet
      {"not an address", "https://app.example.com/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " in " + std::string(c.committed));
    const auto origin = judge_caller(c.document, c.committed, own);
    // Stops on a mismatch, so the dereferences below run only when both values are present.
    ASSERT_EQ(origin.has_value(), c.judged.has_value());
    if (!origin) continue;
    EXPECT_EQ(origin->kind, *c.judged);
    EXPECT_EQ(origin->address, c.document);  // the document's own address, not the committed one
  }
}

TEST(AccessPolicy, BridgeScriptsGoOnlyWhereTheCheckCouldPass) {
  // An empty development address and an empty list of further schemes add no pattern.
  EXPECT_EQ(bridge_script_patterns({"lumenote", "localhost", {}, ""}, "https://app.example.com"),
            (std::vector<std::string>{"lumenote://localhost/*", "https://app.example.com/*"}));
  // Ports are dropped from the patterns: 47443 and 9400 both disappear. The scripts can therefore
  // reach a page on another port of the same host, where the access check, which does compare
  // ports, still decides.
  EXPECT_EQ(bridge_script_patterns({"lumenote", "localhost", {"lumenote-asset"}, "http://127.0.0.1:9400"},
                                   "https://127.0.0.1:47443"),
            (std::vector<std::string>{"lumenote://localhost/*", "lumenote-asset://*/*",
                                      "https://127.0.0.1/*", "http://127.0.0.1/*"}));
}

TEST(AccessPolicy, RoutesPluginNamesToTheirService) {
  struct Case {
    std::string_view name;
    Route::Target target;
    std::string_view service;
    std::string_view command;
  };
  // The name is split at the first bar after the prefix, so "a|b|c" gives service "a" and command
  // "b|c". Without a bar the whole rest is the service and the command is empty. The prefix is
  // case-sensitive: "Plugin:" is taken as an ordinary handler name and kept whole.
  const Case cases[] = {
      {"plugin:window|inner_size", Route::Target::service, "window", "inner_size"},
      {"plugin:dialog|save", Route::Target::service, "dialog", "save"},
      {"plugin:a|b|c", Route::Target::service, "a", "b|c"},
      {"plugin:lonely", Route::Target::service, "lonely", ""},
      {"desktop_runtime_info", Route::Target::handler, "", "desktop_runtime_info"},
      {"Plugin:window|title", Route::Target::handler, "", "Plugin:window|title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto route = route_command(c.name);
    EXPECT_EQ(route.target, c.target);
    EXPECT_EQ(route.service, c.service);
    EXPECT_EQ(route.command, c.command);
  }
  EXPECT_EQ(not_found_message("title"), "Command title not found");
}

}  // namespace
}  // namespace lumenote::bridge
