/*
 * Drives the app, file, resource, event, path and process commands the way a page would, and
 * checks the exact JSON or error text that settles each call. The fixture registers the services
 * on a real router, sends calls from a page in the view "main", and keeps handles on the state
 * shared with the services: the allowed paths, the views, the event hub and the environment. Tests
 * change that state between calls and expect the next call to see it. Pushed events and relaunch
 * requests end in recorders, while file effects are read back from a temporary folder made for
 * each test.
 */
#include "core/services/core_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "core/base/base64.h"
#include "core/services/path_ops.h"
#include "support/call_recorder.h"

namespace lumenote::services {
namespace {

namespace fs = std::filesystem;
using bridge::Settlement;
using nlohmann::json;

// Collects pushes for the test web view.
struct RecordingPusher final : bridge::PagePusher {
  // Runs parallel to `documents`: push() appends to both, so index i in one belongs to index i in
  // the other.
  std::vector<std::string> pushed;
  std::vector<bridge::PageDocument> documents;  // whom each push was for
  void push(const bridge::PageDocument& document, std::string text) override {
    documents.push_back(document);
    pushed.push_back(std::move(text));
  }
};

// Stands in for the real shell, so that a restart request is counted and the test process goes on
// running.
struct RecordingShell final : ShellControl {
  int relaunches = 0;
  void request_relaunch() override { ++relaunches; }
};

// Member order matters here: the router takes pointers to `state` and `tasks`, and `events` is
// built from `views`, so those come first and are destroyed later. The shared pointers are also
// handed to the services, which lets a test alter the allowed paths or the views after
// registration.
class CoreServicesTest : public ::testing::Test {
 protected:
  // The first string is the service page's address. call() uses a page of that same origin, so the
  // two must be changed together.
  config::ShellConfig config =
      config::build_shell_config({"https://app.example.com", "com.example.test", "", "0.1.6"}).value();
  bridge::SharedState state;
  bridge::TaskRuntime tasks{1};
  bridge::Router router{config.capability,
                        {"0.1.6", &state, &tasks, bridge::unavailable_note_extractor(),
                         bridge::unavailable_dropped_image_reader()}};
  std::shared_ptr<files::AllowedPaths> allowed = std::make_shared<files::AllowedPaths>();
  std::shared_ptr<bridge::WebViews> views = std::make_shared<bridge::WebViews>();
  std::shared_ptr<RecordingPusher> pusher = std::make_shared<RecordingPusher>();
  std::shared_ptr<EventHub> events = std::make_shared<EventHub>(views);
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  // Looked up at each call through the function given in SetUp(), so a test can erase a variable
  // halfway and see the effect.
  std::map<std::string, std::string> environment{{"HOME", "/home/user"}, {"XDG_RUNTIME_DIR", "/run/user/1"}};
  // The process id and a random number keep test runs going on at the same time out of each
  // other's folders.
  fs::path dir = fs::temp_directory_path() /
                 ("lumenote-services-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));

  // The view "main" has to be added before a test makes a call, because current_document() reads
  // its generation and pushes reach the recorder through it.
  void SetUp() override {
    fs::create_directories(dir);
    views->add("main", "main", pusher);
    CoreServiceDeps deps{&config, "lumenote-shell 0.1.6 (test)", "", allowed, views, events, shell,
                         [this](std::string_view name) -> std::optional<std::string> {
                           // This map has no lookup by string_view, so the name is first turned
                           // into a std::string. An unset variable becomes nullopt, which is
                           // distinct from one set to an empty value.
                           const auto found = environment.find(std::string(name));
                           if (found == environment.end()) return std::nullopt;
                           return found->second;
                         },
                         "/opt/lumenote"};
    register_core_services(router, deps);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Calls `name` from the service page in the window "main" and returns the settlement. The
  // page's document is the one the web view shows, unless another is given.
  Settlement call(const std::string& name, json args = json::object(),
                  std::optional<bridge::PageDocument> document = std::nullopt) {
    testing::CallRecorder recorder;
    router.handle(recorder.make_call(
        name, std::move(args),
        {"main", "main", bridge::PageOrigin::remote_page("https://app.example.com/login"),
         document.value_or(current_document())}));
    // The answer is waited for rather than read at once. If none arrives, the caller gets an error
    // settlement with the JSON string "no answer", so the comparison in the test fails instead of
    // reading an element that is not there.
    const auto settled = recorder.wait_for(1);
    return settled.empty() ? Settlement{Settlement::Kind::error, "\"no answer\""} : settled[0];
  }
  // Builds the identity from the view's generation: generation 0 gives "document-0" and 0. With no
  // view "main" it falls back to 0, so call() still works after a test has removed the view.
  bridge::PageDocument current_document() const {
    const auto view = views->find("main");
    return {"document-" + std::to_string(view ? view->document_generation.load() : 0),
            view ? view->document_generation.load() : 0};
  }
  // What the shell does when the web view commits a new document (a navigation or a reload).
  void commit_document() {
    // The generation goes up first, so the old document already counts as gone when the hub drops
    // its listeners.
    views->find("main")->document_generation += 1;
    events->drop_gone_documents();
  }
  // Settlements are compared by their JSON text, so ok("0.1.6") expects the quoted string and
  // ok(nullptr) expects null.
  static Settlement ok(const json& value) { return Settlement::value_of(value.dump()); }
  static Settlement error(std::string_view message) { return Settlement::error_message(message); }
  static std::string b64(std::string_view text) { return base64::encode(text); }
  // A file that cannot be opened reads as an empty string, so a missing file fails a comparison
  // with expected text but raises no error of its own.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(CoreServicesTest, AppAnswersWithTheConfiguredIdentity) {
  EXPECT_EQ(call("plugin:app|version"), ok("0.1.6"));
  EXPECT_EQ(call("plugin:app|name"), ok("青禾小红书AI生图"));
  EXPECT_EQ(call("plugin:app|identifier"), ok("com.example.test"));
  EXPECT_EQ(call("plugin:app|bundle_type"), ok(nullptr));
  EXPECT_EQ(call("plugin:app|supports_multiple_windows"), ok(false));
  EXPECT_EQ(call("plugin:app|shell_version"), ok("lumenote-shell 0.1.6 (test)"));
  // The refusal comes from the access list, not from the app service, so an unknown command gets
  // the same wording as one that exists but is not permitted.
  EXPECT_EQ(call("plugin:app|no_such_command"), error("Command plugin:app|no_such_command not allowed by ACL"));
}

TEST_F(CoreServicesTest, WriteFileIsRefusedOutsideTheAllowedSetAndAtomicInsideIt) {
  const auto target = (dir / "chosen.txt").string();
  // The path is not allowed yet. The check after this call shows that the refusal comes before
  // anything is created on disk.
  EXPECT_EQ(call("plugin:fs|write_file", {{"path", target}, {"data", b64("x")}}),
            error("forbidden path: " + target));
  EXPECT_FALSE(fs::exists(target));

  allowed->allow_file(target);  // as the save dialog does
  EXPECT_EQ(call("plugin:fs|write_file", {{"path", target}, {"data", b64("第一版")}}), ok(nullptr));
  EXPECT_EQ(read(target), "第一版");
  // The first text takes nine bytes in UTF-8 and this one two, so bytes left over from the old
  // content would show up in the next read.
  EXPECT_EQ(call("plugin:fs|write_file", {{"path", target}, {"data", b64("v2")}}), ok(nullptr));
  EXPECT_EQ(read(target), "v2");
  EXPECT_EQ(call("plugin:fs|write_file",
                 {{"path", target}, {"data", b64("+more")}, {"options", {{"append", true}}}}),
            ok(nullptr));
  EXPECT_EQ(read(target), "v2+more");
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // Each entry has one faulty argument, and the expected message names that argument and the
  // command. The messages are compared whole, so rewording one in the service means changing it
  // here.
  const std::pair<json, std::string> bad_arguments[] = {
      {{{"path", target}}, "invalid args `data` for command `plugin:fs|write_file`: command "
                           "plugin:fs|write_file missing required key data"},
      {{{"path", target}, {"data", "not base64!"}},
       "invalid args `data` for command `plugin:fs|write_file`: the data is not standard base64 with padding"},
      {{{"path", 7}, {"data", ""}},
       "invalid args `path` for command `plugin:fs|write_file`: invalid type: integer `7`, expected a string"},
      {{{"path", target}, {"data", ""}, {"options", {{"append", "yes"}}}},
       "invalid args `options` for command `plugin:fs|write_file`: invalid type for append: string \"yes\", expected a boolean"},
  };
  for (const auto& [args, message] : bad_arguments) {
    EXPECT_EQ(call("plugin:fs|write_file", args), error(message)) << args;
  }
  // Still the text from the append above: a call refused for its arguments leaves the target as it
  // was.
  EXPECT_EQ(read(target), "v2+more");
}

TEST_F(CoreServicesTest, OpenedFilesAreWrittenThroughHandlesAndClosedAsResources) {
  allowed->allow_tree(dir.string());  // as a dropped folder does
  // The folder "sub" is never created, so the system itself could not follow this path. The open
  // succeeds only if ".." is resolved on the string first, giving log.txt directly in `dir`, which
  // is where the content is read back below.
  const auto target = (dir / "sub" / ".." / "log.txt").string();
  EXPECT_EQ(call("plugin:fs|open", {{"path", target}, {"options", {{"read", true}, {"write", false}}}}),
            error("the file service opens files for writing only"));
  // The file does not exist yet, so opening for append also has to create it.
  const auto opened = call("plugin:fs|open", {{"path", target}, {"options", {{"append", true}}}});
  // Must stop the test on failure: the next line parses the answer as a number, and an error
  // message would throw there.
  ASSERT_EQ(opened.kind, Settlement::Kind::value) << opened.json;
  const auto rid = json::parse(opened.json).get<std::uint32_t>();
  // The answer is the number of decoded bytes written: 6 for "hello " with its space, then 5 for
  // "world".
  EXPECT_EQ(call("plugin:fs|write", {{"rid", rid}, {"data", b64("hello ")}}), ok(6));
  EXPECT_EQ(call("plugin:fs|write", {{"rid", rid}, {"data", b64("world")}}), ok(5));
  EXPECT_EQ(read(dir / "log.txt"), "hello world");
  // File handles sit in the view's general resource table, so they are closed by the resource
  // command and not by a file command. Afterwards the id is unknown to both, and a second close is
  // an error too.
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}), ok(nullptr));
  EXPECT_EQ(call("plugin:fs|write", {{"rid", rid}, {"data", b64("x")}}),
            error("invalid resource id " + std::to_string(rid)));
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}),
            error("invalid resource id " + std::to_string(rid)));
  EXPECT_EQ(call("plugin:fs|open", {{"path", "/etc/passwd"}}), error("forbidden path: /etc/passwd"));
  // A web view that goes away takes its handles with it.
  const auto again = json::parse(call("plugin:fs|open", {{"path", target}}).json).get<std::uint32_t>();
  // One and not two, since the first handle was closed above.
  EXPECT_EQ(views->find("main")->resources.size(), 1U);
  views->remove("main");
  EXPECT_EQ(call("plugin:fs|write", {{"rid", again}, {"data", b64("x")}}),
            error("invalid resource id " + std::to_string(again)));
}

// A dropped folder laid out by someone else: every way out, and every file that is not a
// plain file of its own, is refused with the same message, at once, and nothing outside changes.
TEST_F(CoreServicesTest, HostileEntriesOfADroppedFolderAreRefusedAsForbiddenPaths) {
  const auto dropped = dir / "dropped";
  // A sibling of `dropped`, so allowing the dropped tree does not cover it.
  const auto outside = dir / "outside";
  fs::create_directories(dropped / "inner");
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "secret";
  // The link's target does not exist. An open that followed the link and created the file would
  // make autostart.desktop in `outside`, which is checked for at the end.
  fs::create_symlink("../outside/autostart.desktop", dropped / "cover.png");
  fs::create_symlink(outside, dropped / "escape");
  // Both names share one inode, so the path lies inside the tree while a write through it would
  // change secret.txt. Resolving the path cannot reveal this.
  fs::create_hard_link(outside / "secret.txt", dropped / "hard.txt");
  // Opening a pipe for writing normally blocks until a reader appears, so a plain open would hang
  // the call instead of refusing it.
  ASSERT_EQ(::mkfifo((dropped / "pipe").c_str(), 0644), 0);
  allowed->allow_tree(dropped.string());

  const std::string names[] = {"cover.png", "escape/new.txt", "hard.txt", "pipe", "inner", ""};
  for (const auto& name : names) {
    const auto path = (dropped / name).string();
    // Replacing and appending are tried through both commands, so that no combination accepts an
    // entry the others refuse.
    const std::pair<std::string, json> calls[] = {
        {"plugin:fs|open", {{"path", path}}},
        {"plugin:fs|open", {{"path", path}, {"options", {{"append", true}}}}},
        {"plugin:fs|write_file", {{"path", path}, {"data", b64("x")}}},
        {"plugin:fs|write_file", {{"path", path}, {"data", b64("x")}, {"options", {{"append", true}}}}},
    };
    for (const auto& [command, args] : calls) {
      EXPECT_EQ(call(command, args), error("forbidden path: " + path)) << command << " " << args;
    }
  }
  // An error answer alone would not prove that nothing happened first, so the outside folder is
  // inspected as well.
  EXPECT_FALSE(fs::exists(outside / "autostart.desktop"));
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_EQ(read(outside / "secret.txt"), "secret");
}

TEST_F(CoreServicesTest, WriteFileDropsSetIdBits) {
  const auto tool = dir / "tool";
  std::ofstream(tool) << "old";
  // 06755 is set-user-id (04000) plus set-group-id (02000) plus 0755. After the overwrite the
  // plain 0755 must remain, so the file keeps its old permissions but loses both special bits.
  ASSERT_EQ(::chmod(tool.c_str(), 06755), 0);
  allowed->allow_file(tool.string());
  EXPECT_EQ(call("plugin:fs|write_file", {{"path", tool.string()}, {"data", b64("new")}}), ok(nullptr));
  EXPECT_EQ(fs::status(tool).permissions(), fs::perms(0755));
  const auto fresh = dir / "fresh";
  allowed->allow_file(fresh.string());
  // Here the bit comes from the caller's own `mode` and the file is new: 04750 asks for
  // set-user-id and 0750, and just 0750 is granted.
  EXPECT_EQ(call("plugin:fs|write_file", {{"path", fresh.string()}, {"data", b64("x")}, {"options", {{"mode", 04750}}}}),
            ok(nullptr));
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0750));
}

TEST_F(CoreServicesTest, EventsReachListenersThroughTheirChannels) {
  // The number 4 names the page's channel. It returns in each push as "channel", while the id in
  // the message is the one this call answers with.
  const auto listen = call("plugin:event|listen", {{"event", "note:saved"}, {"handler", {{"__channel", 4}}}});
  ASSERT_EQ(listen.kind, Settlement::Kind::value) << listen.json;
  EXPECT_EQ(call("plugin:event|emit", {{"event", "note:saved"}, {"payload", {{"title", "标题"}}}}), ok(nullptr));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "other"}}), ok(nullptr));
  EXPECT_EQ(call("plugin:event|emit_to", {{"target", "main"}, {"event", "note:saved"}}), ok(nullptr));
  EXPECT_EQ(call("plugin:event|emit_to", {{"target", {{"label", "elsewhere"}}}, {"event", "note:saved"}}), ok(nullptr));
  // Four emits, two pushes: "other" has no listener and "elsewhere" is not this view's label. All
  // four still answer null, so an emit that reaches nobody is not an error.
  ASSERT_EQ(pusher->pushed.size(), 2U);
  // `listen.json` is spliced in as it stands because it is already JSON text. The second push
  // below has a null payload, since its emit gave none.
  EXPECT_EQ(pusher->pushed[0], R"({"channel":4,"message":{"event":"note:saved","id":)" + listen.json +
                                   R"(,"payload":{"title":"标题"}}})");
  EXPECT_EQ(pusher->pushed[1], R"({"channel":4,"message":{"event":"note:saved","id":)" + listen.json +
                                   R"(,"payload":null}})");
  const auto event_id = json::parse(listen.json).get<std::uint32_t>();
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "note:saved"}, {"eventId", event_id}}), ok(nullptr));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "note:saved"}}), ok(nullptr));
  // The count has not moved since before unlisten, so the last emit found no listener.
  EXPECT_EQ(pusher->pushed.size(), 2U);
  EXPECT_EQ(call("plugin:event|listen", {{"event", "bad name!"}, {"handler", {{"__channel", 1}}}}),
            error(R"(invalid event name "bad name!": use letters, digits and "-", "/", ":", "_")"));
  EXPECT_EQ(call("plugin:event|listen", {{"event", "ok"}, {"handler", 3}}),
            error("invalid args `handler` for command `plugin:event|listen`: invalid type: integer `3`, expected a channel"));
}

TEST_F(CoreServicesTest, ListenersBelongToTheDocumentThatMadeThem) {
  const json handler = {{"__channel", 7}};
  ASSERT_EQ(call("plugin:event|listen", {{"event", "window:drag-drop"}, {"handler", handler}}).kind,
            Settlement::Kind::value);
  // Registers through the app's own command, yet the entry lands in the same hub table. That is
  // why the sizes checked below cover both commands.
  ASSERT_EQ(call("plugin:app|register_listener", {{"event", "ready"}, {"handler", handler}}).kind,
            Settlement::Kind::value);
  // Emits on the hub directly, as the shell does for its own events. The payload is JSON text, not
  // a json value.
  events->emit("window:drag-drop", R"({"paths":["/home/user/a.png"]})");
  ASSERT_EQ(pusher->documents, (std::vector<bridge::PageDocument>{current_document()}));

  // The page navigates away: the next document hears nothing of the first one's listeners,
  // and the listener table is empty again.
  const auto first = current_document();
  commit_document();
  events->emit("window:drag-drop", R"({"paths":["/home/user/secret.png"]})");
  events->emit("app:ready", "null");
  EXPECT_EQ(pusher->pushed.size(), 1U);
  EXPECT_EQ(events->size(), 0U);

  // A late call made by the document that is gone cannot add a listener that lasts.
  ASSERT_EQ(call("plugin:event|listen", {{"event", "window:drag-drop"}, {"handler", handler}}, first).kind,
            Settlement::Kind::value);
  events->emit("window:drag-drop", "null");
  EXPECT_EQ(pusher->pushed.size(), 1U);

  // A thousand reloads, each listening again, leave the table at its first size.
  for (int reload = 0; reload < 1000; ++reload) {
    // Each commit drops the two listeners of the previous document before two new ones are added,
    // so the table goes 2, 0, 2 and ends at 2.
    commit_document();
    call("plugin:event|listen", {{"event", "window:drag-drop"}, {"handler", handler}});
    call("plugin:app|register_listener", {{"event", "ready"}, {"handler", handler}});
  }
  EXPECT_EQ(events->size(), 2U);
  events->emit("window:drag-drop", "null");
  // One push from the first emit and one from this emit. The listener for "ready" shares the
  // channel but does not hear a drag-drop event.
  ASSERT_EQ(pusher->documents.size(), 2U);
  EXPECT_EQ(pusher->documents.back(), current_document());
}

TEST_F(CoreServicesTest, AnOfferReachesEachListenerOfTheDocumentItIsForOnceAndNoOtherDocument) {
  const json handler = {{"__channel", 3}};
  // The lost document listened; the offer is for the document that has not committed yet.
  ASSERT_EQ(call("plugin:event|listen", {{"event", "window:page-restored"}, {"handler", handler}}).kind,
            Settlement::Kind::value);
  const auto lost = current_document();
  // The lost document has generation 0, so the offer is addressed to generation 1. The existing
  // listener has the right event name but the wrong document, and hears nothing.
  events->offer("window:page-restored", R"({"reason":"crashed"})", "main", lost.generation + 1);
  EXPECT_TRUE(pusher->pushed.empty());

  commit_document();
  // The right document now listens, but to another event, so the offer stays undelivered.
  const auto other = call("plugin:event|listen", {{"event", "other"}, {"handler", handler}});
  ASSERT_EQ(other.kind, Settlement::Kind::value);
  EXPECT_TRUE(pusher->pushed.empty());
  // Two listeners of the restored document: each hears it once, as it starts listening.
  for (std::size_t listener = 0; listener < 2; ++listener) {
    const auto id = call("plugin:event|listen", {{"event", "window:page-restored"}, {"handler", handler}});
    ASSERT_EQ(id.kind, Settlement::Kind::value);
    // Grows by exactly one per listener: the offer is not used up by the first, and the first does
    // not hear it again when the second arrives.
    ASSERT_EQ(pusher->pushed.size(), listener + 1);
    EXPECT_EQ(pusher->pushed.back(), R"({"channel":3,"message":{"event":"window:page-restored","id":)" + id.json +
                                         R"(,"payload":{"reason":"crashed"}}})");
    EXPECT_EQ(pusher->documents.back(), current_document());
  }
  // A late call of the lost document hears nothing, and neither does the next document.
  call("plugin:event|listen", {{"event", "window:page-restored"}, {"handler", handler}}, lost);
  // Moves on to generation 2, while the offer was for generation 1, so the listener added next
  // gets nothing and the count stays at 2.
  commit_document();
  call("plugin:event|listen", {{"event", "window:page-restored"}, {"handler", handler}});
  EXPECT_EQ(pusher->pushed.size(), 2U);
}

TEST_F(CoreServicesTest, PathsResolveFromTheEnvironmentAndOperateOnStrings) {
  // Covers three sources: folders derived from HOME, the runtime folder taken from its own
  // variable, and the resource folder passed in the dependencies. The app folders also append the
  // configured identifier.
  const std::pair<json, json> directories[] = {
      {"home", "/home/user"},
      {"download", "/home/user/Downloads"},
      {"cache", "/home/user/.cache"},
      {"appData", "/home/user/.local/share/com.example.test"},
      {"appLog", "/home/user/.local/share/com.example.test/logs"},
      {"runtime", "/run/user/1"},
      {"resource", "/opt/lumenote"},
  };
  for (const auto& [name, expected] : directories) {
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", name}}), ok(expected)) << name;
  }
  // The extra path is joined to the directory and then normalized, so "a/.." cancels out and only
  // b.png remains.
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "picture"}, {"path", "a/../b.png"}}),
            ok("/home/user/Pictures/b.png"));
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "moon"}}), error(R"(unknown directory "moon")"));
  // There is no fallback for the runtime directory: without its variable the call fails with an
  // error.
  environment.erase("XDG_RUNTIME_DIR");
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "runtime"}}),
            error("the runtime directory is not available here"));

  // The pieces form /a/b/../c before normalizing, and ".." removes b, leaving /a/c.
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"/a", "b/", "../c", ""}}}), ok("/a/c"));
  EXPECT_EQ(call("plugin:path|normalize", {{"path", "a//b/./../c/"}}), ok("a/c/"));
  EXPECT_EQ(call("plugin:path|dirname", {{"path", "/a/b/c.txt"}}), ok("/a/b"));
  EXPECT_EQ(call("plugin:path|basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}), ok("c"));
  EXPECT_EQ(call("plugin:path|extname", {{"path", "/a/b.tar.gz"}}), ok(".gz"));
  EXPECT_EQ(call("plugin:path|is_absolute", {{"path", "rel/x"}}), ok(false));
  // An absolute part discards what came before it: /x/y is dropped at "/z", then "w" is added.
  EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"/x", "y", "/z", "w"}}}), ok("/z/w"));
}

TEST(PathOps, FollowPosixSemantics) {
  struct Case {
    const char* op;
    std::string input;
    std::string expected;
  };
  // The edge cases are the point: a trailing slash does not count as a part, a leading dot as in
  // .bashrc starts no extension, a dot in a folder name is ignored, and ".." cannot climb above
  // the root.
  const Case cases[] = {
      {"dirname", "", "."},        {"dirname", "/", "/"},        {"dirname", "a", "."},
      {"dirname", "/a/b/", "/a"},  {"dirname", "//a", "/"},      {"basename", "/a/b/", "b"},
      {"basename", "/", ""},       {"basename", "a.txt", "a.txt"},
      {"extname", "a.", "."},      {"extname", ".bashrc", ""},   {"extname", "a/b.c/d", ""},
      {"normalize", "", "."},      {"normalize", "/..", "/"},    {"normalize", "./", "./"},
  };
  for (const auto& c : cases) {
    // Copied into a std::string so that == below compares the characters; on two `const char*` it
    // would compare addresses.
    const std::string op = c.op;
    // Any name other than the first three runs normalize, so a new operation in the table needs
    // its own branch here.
    const auto actual = op == "dirname" ? paths::dirname(c.input)
                        : op == "basename" ? paths::basename(c.input)
                        : op == "extname" ? paths::extname(c.input)
                                          : paths::normalize(c.input);
    EXPECT_EQ(actual, c.expected) << op << "(\"" << c.input << "\")";
  }
  // The second argument is the base for relative parts, and is itself the result when there are no
  // parts.
  EXPECT_EQ(paths::resolve({"a", "b"}, "/cwd"), "/cwd/a/b");
  EXPECT_EQ(paths::resolve({}, "/cwd"), "/cwd");
}

TEST_F(CoreServicesTest, RestartAsksTheShellToRelaunch) {
  EXPECT_EQ(call("plugin:process|restart"), ok(nullptr));
  EXPECT_EQ(shell->relaunches, 1);
  // Only restart is open to the page. Exit is refused by the access list, so it never reaches the
  // shell.
  EXPECT_EQ(call("plugin:process|exit", {{"code", 0}}),
            error("Command plugin:process|exit not allowed by ACL"));
}

}  // namespace
}  // namespace lumenote::services
