// The bridge as an attacker meets it: a page of another origin in the top frame, with or
// without the page-side bridge, calling while it navigates toward the service; what one
// document leaves behind when the next one commits; requests the shell cannot read; downloads
// and mail links, which leave the window only by the user's choice.
//
// The test client treats https://127.0.0.1:<port> as the service and https://localhost:<port>
// (the same loopback server) as a foreign site. With LUMENOTE_TEST_BRIDGE_IN_EVERY_DOCUMENT set
// it injects the page-side bridge into foreign pages too, so the native check is seen to hold
// on its own.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

const std::string kBridgeEverywhere = "LUMENOTE_TEST_BRIDGE_IN_EVERY_DOCUMENT=1";

std::string foreign_origin() { return "https://localhost:" + std::to_string(kServicePort); }

std::string js_string(const std::string& text) { return json(text).dump(); }

// Script that goes to `address` once the page has loaded: a navigation started during the load
// replaces the page's history entry instead of adding one.
std::string go_after_load(const std::string& address) {
  return "addEventListener('load', () => setTimeout(() => { location.href = " + js_string(address) +
         "; }, 50));";
}

// --- a foreign page navigating toward the service ---------------------------------------------

struct Route {
  const char* name;
  // What the foreign page runs to leave for the service (SERVICE holds the service's origin);
  // the service page it heads to is held back for three seconds.
  const char* leave;
  // The foreign page is loaded twice (it goes to the service and comes back first).
  bool second_visit = false;
};

const Route kRoutes[] = {
    // Back to the service's entry, which must be loaded again (its pages are never cached).
    {"back", "history.back();"},
    {"forward", "history.forward();", true},
    {"location", "location.href = SERVICE + '/next';"},
    {"replace", "location.replace(SERVICE + '/next');"},
    {"link", R"(const a = document.createElement('a'); a.href = SERVICE + '/next';
                document.body.appendChild(a); a.click();)"},
    {"form", R"(const f = document.createElement('form'); f.method = 'post'; f.action = SERVICE + '/next';
                document.body.appendChild(f); f.submit();)"},
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class PendingNavigationE2E : public E2ETest, public ::testing::WithParamInterface<Route> {};

// The foreign page calls a granted command in a loop, from before it starts leaving until it is
// gone, and reports its counts every 200 ms and when it is hidden.
std::string calling_foreign_page(const Route& route) {
  return scenario_page("const SERVICE = " + js_string(service_origin()) + ";\n" +
                       "const ROUTE = " + js_string(route.name) + ";\n" +
                       "const SECOND_VISIT = " + (route.second_visit ? "true" : "false") + ";\n" +
                       "const leave = () => { " + route.leave + " };\n" + R"JS(
    if (SECOND_VISIT && !sessionStorage.getItem('visited')) {
      // First visit: go to the service, which comes straight back, so it is ahead in history.
      sessionStorage.setItem('visited', '1');
      addEventListener('load', () => setTimeout(() => { location.href = SERVICE + '/next'; }, 50));
      return;
    }
    const counts = { label: 'foreign', route: ROUTE, calls: 0, accepted: 0, whileLeaving: 0, refusals: {} };
    let leaving = false;
    const send = () => navigator.sendBeacon('/report', JSON.stringify(counts));
    addEventListener('pagehide', send);
    setInterval(send, 200);
    addEventListener('load', () => setTimeout(() => { leaving = true; leave(); }, 300));
    for (;;) {
      const outcome = await call('plugin:app|version');
      counts.calls++;
      if (leaving) counts.whileLeaving++;
      if ('ok' in outcome) counts.accepted++;
      else counts.refusals[outcome.err] = (counts.refusals[outcome.err] || 0) + 1;
    }
  )JS");
}

TEST_P(PendingNavigationE2E, NotOneCallOfAForeignPageIsTakenForTheService) {
  const auto& route = GetParam();
  const auto arrived = scenario_page(
      "await report({ label: 'arrived', href: location.href, version: await call('plugin:app|version') });");
  const auto go_foreign = scenario_page(go_after_load(foreign_origin() + "/foreign"));
  const bool back = std::string(route.name) == "back";
  services.set_pages("/login", back ? std::vector{go_foreign, arrived} : std::vector{go_foreign});
  services.set_delays("/login", {0ms, 3000ms});
  services.set_page("/foreign", calling_foreign_page(route));
  if (route.second_visit) {
    services.set_pages("/next", {scenario_page("history.back();"), arrived});
    services.set_delays("/next", {0ms, 3000ms});
  } else {
    services.set_page("/next", arrived);
    services.set_delays("/next", {3000ms});
  }
  client.start({kBridgeEverywhere});

  json foreign = json::object();
  json landed;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (landed.is_null()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never arrived; last counts " << foreign
                                                         << "\n" << client.output();
    auto report = expect_report(30s);
    if (report.is_null()) return;  // expect_report has failed the test
    if (report["label"] == "arrived") {
      landed = report;
    } else if (report["label"] == "foreign" && report["calls"] >= foreign.value("calls", json(0))) {
      foreign = report;
    }
    // The page's last counts may follow the next page's report.
    if (!landed.is_null()) {
      while (auto late = services.next_report(1s)) {
        if ((*late)["label"] == "foreign" && (*late)["calls"] >= foreign["calls"]) foreign = *late;
      }
    }
  }
  EXPECT_EQ(landed["version"], json({{"ok", "0.1.6"}})) << landed;
  ASSERT_TRUE(foreign.contains("calls")) << "the foreign page never reported";
  // It kept calling while the service's page was on its way, and none of it was accepted.
  EXPECT_GT(foreign["whileLeaving"].get<int>(), 10) << foreign;
  EXPECT_EQ(foreign["accepted"], 0) << foreign;
  EXPECT_EQ(foreign["refusals"],
            json({{"Command plugin:app|version not allowed by ACL", foreign["calls"]}}))
      << foreign;
}

INSTANTIATE_TEST_SUITE_P(Routes, PendingNavigationE2E, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the bridge is where it can be used ---------------------------------------------------------

using BridgeE2E = E2ETest;

TEST_F(BridgeE2E, AForeignPageHasNoBridgeAndWithOneIsStillRefused) {
  const auto probe = scenario_page(R"JS(
    const r = { label: 'foreign', bridge: typeof window.lumenote };
    if (window.lumenote) r.runtime = await call('desktop_runtime_info');
    await report(r);
  )JS");
  services.set_page("/login", scenario_page("location.href = " + js_string(foreign_origin() + "/foreign") + ";"));
  services.set_page("/foreign", probe);
  client.start();
  EXPECT_EQ(expect_report(), json({{"label", "foreign"}, {"bridge", "undefined"}}));
  client.stop();

  client.start({kBridgeEverywhere});
  EXPECT_EQ(expect_report(),
            json({{"label", "foreign"},
                  {"bridge", "object"},
                  {"runtime", {{"err", "Command desktop_runtime_info not allowed by ACL"}}}}));
}

TEST_F(BridgeE2E, ACallThatCannotBeReadSettlesWithAMessage) {
  services.set_page("/login", scenario_page(R"JS(
    // A string cut in the middle of an emoji keeps half of its surrogate pair.
    const cut = '封面😀'.slice(0, 3);
    await report({
      cut: await call('desktop_runtime_info', { note: cut }),
      whole: await call('desktop_runtime_info', { note: '封面😀' }),
    });
  )JS"));
  client.start();
  EXPECT_EQ(expect_report(),
            json({{"cut",
                   {{"err",
                     "invalid request: a string holds a lone surrogate (half of a UTF-16 pair), "
                     "which cannot be sent; send well-formed text"}}},
                  {"whole", {{"ok", {{"desktop", true}, {"version", "0.1.6"}}}}}}));
}

TEST_F(BridgeE2E, ARequestNestedAHundredThousandLevelsDeepIsRefusedAndTheClientGoesOn) {
  services.set_page("/login", scenario_page(R"JS(
    // JSON.stringify gives up long before such depth, so the requests are written by hand and
    // handed to the relay as the page-side bridge hands it every request: the JSON text as the
    // detail of a lumenote:request event, answered on that same event, made a lumenote:value
    // or lumenote:error event whose detail is the reply's JSON text.
    const send = (text) => new Promise((resolve) => {
      const request = new CustomEvent('lumenote:request', { detail: text });
      const heard = (e) => {
        if (e !== request) return;
        document.removeEventListener('lumenote:value', heard);
        document.removeEventListener('lumenote:error', heard);
        const value = JSON.parse(e.detail);
        resolve(e.type === 'lumenote:value' ? { ok: value } : { err: value });
      };
      document.addEventListener('lumenote:value', heard);
      document.addEventListener('lumenote:error', heard);
      document.dispatchEvent(request);
    });
    const deep = (open, inner, close) => open.repeat(100000) + inner + close.repeat(100000);
    await report({
      // An event's payload is copied and written out again for its listeners.
      arrays: await send('{"cmd":"plugin:event|emit","args":{"event":"deep","payload":' +
                         deep('[', '', ']') + '}}'),
      objects: await send('{"cmd":"desktop_runtime_info","args":' + deep('{"a":', '0', '}') + '}'),
      after: await call('desktop_runtime_info'),
    });
  )JS"));
  client.start();
  const json refused = {{"err", "invalid request: the request is nested deeper than 64 levels"}};
  EXPECT_EQ(expect_report(), json({{"arrays", refused},
                                   {"objects", refused},
                                   {"after", {{"ok", {{"desktop", true}, {"version", "0.1.6"}}}}}}));
}

// --- nothing of one document reaches the next ---------------------------------------------------

// Where the n-th (from 1) `text` starts in `output`; npos when there are fewer.
std::size_t nth_position(const std::string& output, const std::string& text, int n) {
  std::size_t at = std::string::npos;
  for (int i = 0; i < n; ++i) {
    at = output.find(text, at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) break;
  }
  return at;
}

// Waits (bounded) until the client has written `text` at least `count` times.
bool wait_for_lines(const Client& client, const std::string& text, int count) {
  for (int i = 0; i < 300; ++i) {
    if (nth_position(client.output(), text, count) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST_F(BridgeE2E, DropsAndMenuChoicesAfterTheServicePageLeftReachNobody) {
  const auto image = home.path() / "cover.png";
  std::ofstream(image, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "cover";
  services.set_page("/login", scenario_page("const FOREIGN = " + js_string(foreign_origin()) + ";\n" + R"JS(
    let heard = 0;
    const heardOne = async (what) => {
      await report({ label: 'service', heard: what });
      if (++heard === 2) location.href = FOREIGN + '/foreign';
    };
    await window.lumenote.listen('window:drag-drop', () => heardOne('drop'));
    const handler = new window.lumenote.Channel((id) => heardOne('menu ' + id));
    const item = (await call('plugin:menu|new', { kind: 'MenuItem', options: { id: 'open', text: 'Open', accelerator: 'Ctrl+Shift+O' }, handler })).ok[0];
    const file = (await call('plugin:menu|new', { kind: 'Submenu', options: { text: 'File', items: [item] } })).ok[0];
    const bar = (await call('plugin:menu|new', { kind: 'Menu', options: { items: [file] } })).ok[0];
    await report({ label: 'service', installed: await call('plugin:menu|set_as_app_menu', { rid: bar }) });
  )JS"));
  // The foreign page has a relay of its own (the test build puts one everywhere), so it would
  // see any push that reached it.
  services.set_page("/foreign", scenario_page(R"JS(
    const pushes = [];
    document.addEventListener('lumenote:push', (e) => pushes.push(e.detail));
    setInterval(() => report({ label: 'foreign', pushes }), 500);
  )JS"));
  client.start({kBridgeEverywhere});
  EXPECT_EQ(expect_report(), json({{"label", "service"}, {"installed", {{"ok", nullptr}}}}));

  // While the service page is shown, both reach it. The menu item's shortcut goes to the
  // window, which takes the keyboard back from the drag's source first.
  const auto windows = client.windows();
  ASSERT_EQ(windows.size(), 1U);
  const auto choose_from_menu = [&] {
    run_command("xdotool windowfocus --sync " + windows[0] + " key ctrl+shift+o");
  };
  const DragSource source({image}, home.path());
  source.drop_on_window();
  EXPECT_EQ(expect_report(), json({{"label", "service"}, {"heard", "drop"}}));
  choose_from_menu();
  EXPECT_EQ(expect_report(), json({{"label", "service"}, {"heard", "menu open"}}));

  auto foreign = expect_report();
  ASSERT_EQ(foreign["label"], "foreign") << foreign;
  // The test build notes each commit; the last one so far is the foreign page's.
  const auto foreign_commit = client.output().rfind("lumenote-test: document committed;");
  ASSERT_NE(foreign_commit, std::string::npos) << client.output();
  choose_from_menu();
  source.drop_on_window();
  // Both reached the window after the foreign page had come (the test build says so), so
  // nothing reaching that page means they were dropped, not that they never happened.
  const std::string chosen = "lumenote-test: menu item chosen: open\n";
  const std::string dropped = "lumenote-test: files dropped: 1\n";
  EXPECT_TRUE(wait_for_lines(client, chosen, 2)) << client.output();
  EXPECT_TRUE(wait_for_lines(client, dropped, 2)) << client.output();
  const auto output = client.output();
  EXPECT_GT(nth_position(output, chosen, 2), foreign_commit) << output;
  EXPECT_GT(nth_position(output, dropped, 2), foreign_commit) << output;
  // The page reports twice a second; take what it says two seconds after both.
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto later = services.next_report(1s)) foreign = *later;
  }
  EXPECT_EQ(foreign, json({{"label", "foreign"}, {"pushes", json::array()}}));
}

TEST_F(BridgeE2E, AThousandReloadsLeaveTheListenerTableAtItsFirstSize) {
  services.set_page("/login", scenario_page(R"JS(
    await window.lumenote.listen('window:drag-drop', () => {});
    await call('plugin:app|register_listener', { event: 'ready', handler: new window.lumenote.Channel(() => {}) });
    const reloads = Number(sessionStorage.getItem('reloads') || 0);
    if (reloads < 1000) {
      sessionStorage.setItem('reloads', String(reloads + 1));
      location.reload();
    } else {
      await report({ reloads });
    }
  )JS"));
  client.start();
  EXPECT_EQ(expect_report(300s), json({{"reloads", 1000}}));

  // At each commit the test build says how many listeners the documents before it left.
  std::vector<int> kept;
  std::istringstream lines(client.output());
  static const std::regex kLine(R"(lumenote-test: document committed; event listeners kept: (\d+))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, kLine)) kept.push_back(std::stoi(match[1].str()));
  }
  ASSERT_EQ(kept.size(), 1001U);
  EXPECT_EQ(kept.front(), 0);  // nothing before the first document
  for (std::size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(kept[i], 2) << "at document " << i;
}

// --- what leaves the window ------------------------------------------------------------------

// Files below `folder` whose name is `name`.
std::vector<std::filesystem::path> files_named(const std::filesystem::path& folder, const std::string& name) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == name) found.push_back(entry.path());
  }
  return found;
}

// What `file` holds once it holds `expected` (another program writes it in its own time), or
// what it holds when a bounded wait of `polls` times 50 ms ran out.
std::string wait_for_content(const std::filesystem::path& file, const std::string& expected, int polls = 200) {
  std::string content;
  for (int i = 0; i < polls; ++i) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    content = text.str();
    if (content == expected) break;
    std::this_thread::sleep_for(50ms);
  }
  return content;
}

TEST_F(BridgeE2E, DownloadsAreSavedOnlyWhereTheUserChooses) {
  // A home folder with a Downloads folder, where an unasked download would land.
  const auto user_home = home.path() / "user";
  const auto downloads = user_home / "Downloads";
  std::filesystem::create_directories(downloads);
  std::filesystem::create_directories(home.path() / "config");
  std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";

  services.set_attachment("/evil", "[Desktop Entry]\nExec=sh -c 'echo owned'\n", "evil.desktop");
  services.set_page("/login", scenario_page(R"JS(
    await report({ ready: true });
    // First a link with a download attribute, then a navigation to an attachment response.
    const a = document.createElement('a');
    a.href = '/evil';
    a.download = 'evil.desktop';
    document.body.appendChild(a);
    a.click();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await report({ downloading: 'second' });
    location.href = '/evil';
  )JS"));
  client.start({"HOME=" + user_home.string()});
  EXPECT_EQ(expect_report(), json({{"ready", true}}));

  // The dialog proposes the server's name in the Downloads folder. There is no window manager
  // here to keep it above the window it belongs to, so the test raises it before each key; a
  // key that arrives before the dialog is ready for it is lost on a loaded machine, so the key
  // is sent again until the dialog closes.
  const auto answer_dialog = [&](const std::string& key) {
    const auto dialog = client.wait_for_window_named("Save Download");
    ASSERT_FALSE(dialog.empty());
    // The next download's dialog is another window: only this one's closing counts.
    const auto open = [&] { return client.window_named("Save Download") == dialog; };
    for (int attempt = 0; attempt < 10 && open(); ++attempt) {
      run_command("xdotool windowraise " + dialog + " windowfocus --sync " + dialog + " key " + key);
      for (int i = 0; i < 40 && open(); ++i) std::this_thread::sleep_for(50ms);
    }
    if (!open()) return;
    ADD_FAILURE() << "the dialog did not close after " << key;
  };

  // The first one is cancelled: nothing is written anywhere.
  answer_dialog("Escape");
  EXPECT_EQ(expect_report(), json({{"downloading", "second"}}));
  EXPECT_TRUE(files_named(home.path(), "evil.desktop").empty());
  EXPECT_TRUE(std::filesystem::is_empty(downloads));

  // The second is accepted as proposed: the server's name, in the Downloads folder.
  answer_dialog("Return");
  const auto kept = downloads / "evil.desktop";
  const std::string expected = "[Desktop Entry]\nExec=sh -c 'echo owned'\n";
  const std::string content = wait_for_content(kept, expected, 100);
  EXPECT_EQ(content, expected);
  // Nothing else was written anywhere.
  EXPECT_EQ(files_named(home.path(), "evil.desktop"), std::vector<std::filesystem::path>{kept});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), {}), 1);
}

// Whether a process of the test's data home runs with `text` in its command line.
bool runs_with(const std::filesystem::path& home, const std::string& text) {
  for (const auto pid : processes_of(home)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream line;
    line << in.rdbuf();
    if (line.str().find(text) != std::string::npos) return true;
  }
  return false;
}

// The lines of `file`, which a stand-in program appends one to each time it is started, once it
// holds `count` of them and no stand-in that writes it is still running (the client starts them
// one after another, so one started before the last has written too); or what it holds when a
// bounded wait ran out.
std::vector<std::string> wait_for_records(const std::filesystem::path& home, const std::filesystem::path& file,
                                          std::size_t count) {
  std::vector<std::string> records;
  for (int i = 0; i < 200; ++i) {
    records.clear();
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) records.push_back(line);
    if (records.size() >= count && !runs_with(home, file.string())) break;
    std::this_thread::sleep_for(50ms);
  }
  return records;
}

// The client is started so that it sets GSK_RENDERER for itself (LIBGL_ALWAYS_SOFTWARE makes it
// choose cairo); the mail client gets the user's environment, without it.
TEST_F(BridgeE2E, AMailLinkReachesTheMailClientWithRecipientSubjectAndBodyOnlyAndTheUsersEnvironment) {
  // A stand-in mail client, registered for mailto: in the client's own data folders, adds the
  // environment it was started with to a file, then the address it was given, as a line, to
  // another: each start leaves its own record.
  const auto received = home.path() / "mail-client-got";
  const auto received_environment = home.path() / "mail-client-environment";
  const auto applications = home.path() / "data" / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "test-mail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Mail\nMimeType=x-scheme-handler/mailto;\n"
      << "Exec=sh -c 'cat /proc/$$/environ >> " << received_environment.string() << "; { printf %%s \"$1\"; echo; } >> "
      << received.string() << "' sh %u\n";
  std::ofstream(applications / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n";

  services.set_page("/login", scenario_page(R"JS(
    const a = document.createElement('a');
    a.href = 'mailto:editor@example.com?subject=%E7%AC%94%E8%AE%B0&attach=/etc/passwd&body=hi&cc=x@example.com';
    a.textContent = 'write to us';
    a.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;display:block;font-size:40px';
    document.body.appendChild(a);
    // The window hears a document's requests in the order it sends them: once a bridge call
    // sent after a click is answered, the window has decided what the click's link does.
    const decided = () => call('desktop_runtime_info');
    // A click without the user does nothing.
    a.click();
    await decided();
    a.addEventListener('click', () => setTimeout(async () => {
      await decided();
      await report({ clicked: true });
    }));
    await report({ ready: true });
  )JS"));
  client.start({"GSK_RENDERER", "LIBGL_ALWAYS_SOFTWARE=1"});
  EXPECT_EQ(expect_report(), json({{"ready", true}}));
  const auto started_with = process_environment(client.pid());
  EXPECT_EQ(wait_for_records(home.path(), received, 0), std::vector<std::string>{});

  // The user's click starts the mail client, once.
  const auto windows = client.windows();
  ASSERT_EQ(windows.size(), 1U);
  run_command("xdotool mousemove --window " + windows[0] + " 400 400 click 1");
  EXPECT_EQ(expect_report(), json({{"clicked", true}}));
  EXPECT_EQ(wait_for_records(home.path(), received, 1),
            std::vector<std::string>{"mailto:editor@example.com?subject=%E7%AC%94%E8%AE%B0&body=hi"});
  // The launcher adds its own notes (GIO_LAUNCHED_DESKTOP_FILE...); all the rest is the user's.
  std::set<std::string> environment;
  std::ifstream entries(received_environment, std::ios::binary);  // written before the address
  for (std::string entry; std::getline(entries, entry, '\0');) environment.insert(entry);
  EXPECT_NE(client.output().find("lumenote-test: renderer cairo"), std::string::npos) << client.output();
  for (const auto& entry : started_with) EXPECT_TRUE(environment.contains(entry)) << entry;
  for (const auto& entry : environment) {
    EXPECT_TRUE(entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE") ||
                std::find(started_with.begin(), started_with.end(), entry) != started_with.end())
        << entry << "\n" << client.output();
  }
}

}  // namespace
}  // namespace lumenote::e2e
