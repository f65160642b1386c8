/*
 * Checks the path of a call from dispatch_command through its argument checks and body to the
 * single settlement that the page receives. A return value of true means that the handler took the
 * call, which may settle at once or later from a task; false leaves it unsettled for the router to
 * answer. Fake bodies echo their input, and a CallRecorder collects the settlements, so tests wait
 * on the recorder before they compare. The last test covers the Responder's own rule of one answer
 * per call.
 */
#include "core/bridge/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/bridge/router.h"
#include "support/call_recorder.h"

namespace lumenote::bridge {
namespace {

using nlohmann::json;
using testing::CallRecorder;

// Bodies that record what reached them.
struct FakeImages final : DroppedImageReader {
  // Lets a test prove that the body was not reached, not merely that the answer was an error.
  std::atomic<int> calls{0};
  CommandOutcome read(std::string_view path, const SharedState&) override {
    ++calls;
    return std::string(R"({"path":)") + json(std::string(path)).dump() + "}";
  }
};
// Holds each extraction until the test sets `release`, which keeps calls pending for as long as
// the test needs. The promise can be set only once, and a call that reaches this body without it
// waits forever.
struct FakeNotes final : NoteExtractor {
  std::promise<void> release;
  // Initialised from `release`, so it must be declared after it. It is shared because several
  // calls may wait on it at the same time.
  std::shared_future<void> released = release.get_future().share();
  CommandOutcome extract(std::string_view input) override {
    released.wait();
    // This one input takes the failure path; its text must arrive at the page as the error
    // message.
    if (input == "bad") return fail("请改为粘贴笔记正文");
    return std::string(R"({"input":)") + json(std::string(input)).dump() + "}";
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  SharedState state;
  TaskRuntime tasks{3};
  std::shared_ptr<FakeImages> images = std::make_shared<FakeImages>();
  std::shared_ptr<FakeNotes> notes = std::make_shared<FakeNotes>();
  // Points at `state` and `tasks` and takes both bodies, so it must stay below those members.
  // Notes come before images here, the reverse of their declaration order.
  CommandContext context{"0.1.6", &state, &tasks, notes, images};
  CallRecorder recorder;

  // Sends one call and waits for its answer. The fixture's recorder gathers all settlements of a
  // test and exactly one is expected here, so this suits a test that makes a single call; others
  // use a fresh recorder per call.
  Settlement dispatch_now(std::string name, Arguments arguments) {
    auto call = recorder.make_call(std::move(name), std::move(arguments));
    EXPECT_TRUE(dispatch_command(call, context));
    const auto settled = recorder.wait_for(1);
    EXPECT_EQ(settled.size(), 1U);
    // If nothing arrived, the failed expectation is already reported, and an empty settlement
    // avoids calling back() on an empty list.
    return settled.empty() ? Settlement{} : settled.back();
  }
};

// An object, null, an array and raw bytes all give the same answer, so this command never fails on
// its arguments. The version in it is the one from the context.
TEST_F(DispatchTest, RuntimeInfoIgnoresWhateverArgumentsCome) {
  const Arguments inputs[] = {json::object(), json(), json{{"x", 1}, {"desktop", false}},
                              json::array({1, 2}), BytesPayload{1, 2, 3}};
  for (const auto& arguments : inputs) {
    CallRecorder fresh;
    auto call = fresh.make_call("desktop_runtime_info", arguments);
    ASSERT_TRUE(dispatch_command(call, context));
    const auto settled = fresh.settlements();  // settled inside the handler call
    ASSERT_EQ(settled.size(), 1U);
    EXPECT_EQ(settled[0], Settlement::value_of(R"({"desktop":true,"version":"0.1.6"})"));
  }
}

// A name the handler does not know is left to the bridge, which answers "Command {} not found"
// (here granted by a policy made for the test, as the real one grants none of these names).
TEST_F(DispatchTest, UnknownNamesAreLeftUnsettledForTheBridge) {
  // Names match exactly: a capital letter or one extra space at either end makes a known name
  // unknown.
  constexpr std::string_view kNames[] = {"Desktop_runtime_info", "desktop_runtime_info ",
                                         " read_dropped_image", "unknown", ""};
  PageCapability capability;
  for (const std::string_view name : kNames) {
    auto call = recorder.make_call(std::string(name), json::object());
    // Each of these calls is still unsettled when it goes out of scope, and its responder then
    // answers on its own into `recorder`. The second loop therefore uses new recorders.
    EXPECT_FALSE(dispatch_command(call, context)) << name;
    EXPECT_FALSE(call.responder.settled()) << name;
    // Without this grant the router would refuse the call with the "not allowed by ACL" text and
    // never reach the not-found answer.
    capability.granted[std::string(name)].push_back({OwnPagesOrigin{}, {"main"}, {}});
  }
  Router router(capability, context);
  for (const std::string_view name : kNames) {
    CallRecorder answered;
    router.handle(answered.make_call(std::string(name), json::object(),
                                     {"main", "main", PageOrigin::own_page("lumenote://localhost/"), {}}));
    EXPECT_EQ(answered.settlements(),
              std::vector<Settlement>{Settlement::error_message("Command " + std::string(name) + " not found")})
        << name;
  }
}

// Three kinds of failure share the prefix that names the argument and the command. A missing key
// covers arrays, bare strings and "Path" with a capital; a present key of the wrong type reports
// the type and, for scalars other than null, the value, so 2.0 stays `2.0`; a bytes payload has
// its own text, even when empty.
TEST_F(DispatchTest, ArgumentFailuresUseTheBridgeTextsAndLeaveTheBodyUntouched) {
  struct Case {
    std::string command;
    Arguments arguments;
    std::string message;
  };
  const Case cases[] = {
      {"read_dropped_image", json::object(),
       "invalid args `path` for command `read_dropped_image`: command read_dropped_image missing "
       "required key path"},
      {"read_dropped_image", json::array({"/tmp/a.png"}),
       "invalid args `path` for command `read_dropped_image`: command read_dropped_image missing "
       "required key path"},
      {"read_dropped_image", json("path"),
       "invalid args `path` for command `read_dropped_image`: command read_dropped_image missing "
       "required key path"},
      {"read_dropped_image", json{{"Path", "/tmp/a.png"}},
       "invalid args `path` for command `read_dropped_image`: command read_dropped_image missing "
       "required key path"},
      {"read_dropped_image", json{{"path", 5}},
       "invalid args `path` for command `read_dropped_image`: invalid type: integer `5`, expected "
       "a string"},
      {"read_dropped_image", json{{"path", -5}},
       "invalid args `path` for command `read_dropped_image`: invalid type: integer `-5`, expected "
       "a string"},
      {"read_dropped_image", json{{"path", 1.5}},
       "invalid args `path` for command `read_dropped_image`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"read_dropped_image", json{{"path", 2.0}},
       "invalid args `path` for command `read_dropped_image`: invalid type: floating point `2.0`, "
       "expected a string"},
      {"read_dropped_image", json{{"path", nullptr}},
       "invalid args `path` for command `read_dropped_image`: invalid type: null, expected a string"},
      {"read_dropped_image", json{{"path", true}},
       "invalid args `path` for command `read_dropped_image`: invalid type: boolean `true`, "
       "expected a string"},
      {"read_dropped_image", json{{"path", json::array()}},
       "invalid args `path` for command `read_dropped_image`: invalid type: sequence, expected a "
       "string"},
      {"read_dropped_image", json{{"path", json::object()}},
       "invalid args `path` for command `read_dropped_image`: invalid type: map, expected a string"},
      {"read_dropped_image", BytesPayload{0x89, 0x50},
       "invalid args `path` for command `read_dropped_image`: command read_dropped_image expected "
       "a value for key path but the IPC call used a bytes payload"},
      {"extract_xiaohongshu_note", json::object(),
       "invalid args `input` for command `extract_xiaohongshu_note`: command "
       "extract_xiaohongshu_note missing required key input"},
      {"extract_xiaohongshu_note", json{{"input", 42}},
       "invalid args `input` for command `extract_xiaohongshu_note`: invalid type: integer `42`, "
       "expected a string"},
      {"extract_xiaohongshu_note", BytesPayload{},
       "invalid args `input` for command `extract_xiaohongshu_note`: command "
       "extract_xiaohongshu_note expected a value for key input but the IPC call used a bytes "
       "payload"},
  };
  // Released beforehand, so a call that wrongly got as far as the note body would show up as a
  // wrong answer and not hang the test.
  notes->release.set_value();
  for (const auto& c : cases) {
    // Only JSON arguments can be dumped; std::get on a bytes payload would throw.
    SCOPED_TRACE(c.command + " " +
                 (std::holds_alternative<json>(c.arguments) ? std::get<json>(c.arguments).dump()
                                                            : "bytes"));
    CallRecorder fresh;
    auto call = fresh.make_call(c.command, c.arguments);
    ASSERT_TRUE(dispatch_command(call, context));
    const auto settled = fresh.wait_for(1);
    ASSERT_EQ(settled.size(), 1U);
    EXPECT_EQ(settled[0], Settlement::error_message(c.message));
  }
  // Read after every call has settled, so no image read can still be on its way.
  EXPECT_EQ(images->calls, 0);
}

// The outer spaces, the double slash, the non-ASCII name and the trailing newline all reach the
// body, so nothing is trimmed or normalised on the way. The extra key is ignored.
TEST_F(DispatchTest, StringArgumentsAreTakenUnchanged) {
  const std::string path = "  /tmp/Dir//图片.PNG \n";
  EXPECT_EQ(dispatch_now("read_dropped_image", json{{"path", path}, {"extra", 1}}),
            Settlement::value_of(R"({"path":)" + json(path).dump() + "}"));
  EXPECT_EQ(images->calls, 1);
}

// Both bodies block on `release`, so the dispatch calls can return only if the work runs
// elsewhere. After the release either task may finish first, hence the comparison without regard
// to order.
TEST_F(DispatchTest, NoteCallsReturnAtOnceAndSettleFromTheirTasksInAnyOrder) {
  auto first = recorder.make_call("extract_xiaohongshu_note", json{{"input", "first"}});
  auto second = recorder.make_call("extract_xiaohongshu_note", json{{"input", "bad"}});
  ASSERT_TRUE(dispatch_command(first, context));
  ASSERT_TRUE(dispatch_command(second, context));
  EXPECT_TRUE(recorder.settlements().empty());  // both handler calls returned unsettled
  notes->release.set_value();
  auto settled = recorder.wait_for(2);
  // Also keeps is_permutation within bounds, as this form reads as many elements of `expected` as
  // `settled` has.
  ASSERT_EQ(settled.size(), 2U);
  const Settlement expected[] = {Settlement::value_of(R"({"input":"first"})"),
                                 Settlement::error_message("请改为粘贴笔记正文")};
  EXPECT_TRUE(std::is_permutation(settled.begin(), settled.end(), std::begin(expected)));
}

// The handler still takes both names and returns true; the substitute bodies turn each call into
// an error that names its command, unlike the not-found answer for unknown names.
TEST_F(DispatchTest, BodiesMissingFromTheBuildSayWhy) {
  CommandContext bare{"0.1.6", &state, &tasks, unavailable_note_extractor(),
                      unavailable_dropped_image_reader()};
  CallRecorder fresh;
  auto image_call = fresh.make_call("read_dropped_image", json{{"path", "/x.png"}});
  auto note_call = fresh.make_call("extract_xiaohongshu_note", json{{"input", "x"}});
  ASSERT_TRUE(dispatch_command(image_call, bare));
  ASSERT_TRUE(dispatch_command(note_call, bare));
  const auto settled = fresh.wait_for(2);
  ASSERT_EQ(settled.size(), 2U);
  EXPECT_EQ(settled[0],
            Settlement::error_message("read_dropped_image is not available in this build"));
  EXPECT_EQ(settled[1],
            Settlement::error_message("extract_xiaohongshu_note is not available in this build"));
  notes->release.set_value();
}

TEST(Responder, SettlesExactlyOnce) {
  CallRecorder recorder;
  {
    auto call = recorder.make_call("x", json::object());
    call.responder.resolve("1");
    EXPECT_TRUE(call.responder.settled());
    // In a debug build the second settlement must end the process, which happens in a child
    // process and leaves this recorder alone. With NDEBUG the statement simply runs here, and the
    // count of two below then requires it to have no effect.
    EXPECT_DEBUG_DEATH(call.responder.reject("again"), "settled twice");
  }
  // A responder that goes away unsettled still answers, so no page call waits forever; a
  // moved-from responder answers nothing.
  {
    auto call = recorder.make_call("y", json::object());
    Responder moved = std::move(call.responder);
  }
  const auto settled = recorder.settlements();
  ASSERT_EQ(settled.size(), 2U);
  EXPECT_EQ(settled[0], Settlement::value_of("1"));
  EXPECT_EQ(settled[1], Settlement::error_message("Command y ended without an answer"));
}

}  // namespace
}  // namespace lumenote::bridge
