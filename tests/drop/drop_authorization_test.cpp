#include "core/drop/drop_authorization.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "drop/fake_clock.h"

namespace lumenote::drop {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

constexpr Moment kT0 = FakeClock::kStart;

std::vector<std::string> paths(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(DropAuthorization, AnEntryIsLiveUpToExactlyTheLifetime) {
  const std::pair<std::chrono::nanoseconds, bool> cases[] = {
      {0ns, true}, {9s, true}, {10s, true}, {10s + 1ns, false}, {11s, false},
      {-1s, true},  // a moment after `now` has age 0
  };
  for (const auto& [age, live] : cases) EXPECT_EQ(is_live(kT0, kT0 + age), live) << age.count();
  EXPECT_EQ(kAuthorizationLifetime, 10s);
}

TEST(DropAuthorization, ExpiredEntriesArePrunedOnlyByTheNextRemember) {
  DropAuthorization authorization;
  authorization.remember_paths(paths({"/old.png", "/kept.png"}), kT0);
  authorization.remember_paths(paths({"/kept.png"}), kT0 + 1ns);
  authorization.remember_paths(paths({}), kT0 + 10s);        // /old.png is exactly 10 s old: kept
  authorization.remember_paths(paths({}), kT0 + 10s + 1ns);  // now it is 1 ns past: pruned
  EXPECT_EQ(authorization.take_entry("/old.png"), std::nullopt);
  EXPECT_EQ(authorization.take_entry("/kept.png"), kT0 + 1ns);
  EXPECT_EQ(authorization.take_entry("/kept.png"), std::nullopt);  // taking removes

  // Until a remember prunes it, an entry of any age is there to take; judging its age is the
  // reader's part.
  DropAuthorization idle;
  idle.remember_paths(paths({"/stale.png"}), kT0);
  EXPECT_EQ(idle.take_entry("/stale.png"), kT0);
}

TEST(DropAuthorization, NotificationsRememberRefreshAndForget) {
  DropAuthorization authorization;
  FakeClock clock;
  handle_drop_event(authorization, Dropped{paths({"/a.png", "/b.png", "/c.png"}), {10, 20}}, clock);
  EXPECT_EQ(clock.reads, 1);  // one reading for all the paths of a notification

  clock.advance(4s);
  handle_drop_event(authorization, DragEntered{paths({"/b.png"}), {1, 1}}, clock);  // dragged again
  clock.advance(4s);
  handle_drop_event(authorization, DragMoved{{5, 5}}, clock);  // reads nothing, changes nothing
  EXPECT_EQ(clock.reads, 2);

  EXPECT_EQ(authorization.take_entry("/a.png"), kT0);
  EXPECT_EQ(authorization.take_entry("/b.png"), kT0 + 4s);

  // Leaving forgets everything, unread earlier drops included; an empty list is a notification too.
  handle_drop_event(authorization, DragEntered{paths({}), {0, 0}}, clock);
  handle_drop_event(authorization, DragLeft{}, clock);
  EXPECT_EQ(authorization.take_entry("/c.png"), std::nullopt);
}

TEST(DropAuthorization, PathsAreComparedSegmentBySegmentWithoutResolving) {
  struct Case {
    const char* dropped;
    const char* asked;
    bool same;
  };
  const Case cases[] = {
      {"/a/b", "/a//b", true},       {"/a/b", "/a/b/", true},        {"/a/b", "/a/./b", true},
      {"/a//./b/", "/a/b", true},    {"./a/./b", "./a/b", true},     {"/", "//", true},
      {"/b", "/a/../b", false},      {"/a/b", "/A/b", false},        {"/a/b", "a/b", false},
      {"a", "./a", false},           {"/a/b", "/a/b ", false},       {"", "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dropped) + " | " + c.asked);
    DropAuthorization authorization;
    authorization.remember_paths(paths({c.dropped}), kT0);
    EXPECT_EQ(authorization.take_entry(c.asked).has_value(), c.same);
  }

  const std::pair<std::string_view, std::string_view> keys[] = {
      {"/a//./b/", "/a/b"}, {"./a/./b", "./a/b"}, {"././a", "./a"}, {"a/./", "a"}, {"./", "."},
      {"//", "/"},          {"/./", "/"},         {"/a/../b", "/a/../b"},        {"", ""},
  };
  for (const auto& [path, key] : keys) EXPECT_EQ(authorization_key(path), key) << path;
}

TEST(DropAuthorizationDeathTest, AFailureUnderTheLockEndsTheNextHolder) {
  PoisoningLock<std::vector<int>> lock(kLockPoisonedMessage);
  EXPECT_EQ(lock.with_lock([](std::vector<int>& values) {
    values.push_back(1);
    return values.size();
  }), 1U);
  // The failing holder's exception reaches its caller; the lock stays poisoned.
  EXPECT_THROW(lock.with_lock([](std::vector<int>&) { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_EXIT(lock.with_lock([](std::vector<int>&) {}), ::testing::ExitedWithCode(101),
              "^drop authorization lock\n$");
}

}  // namespace
}  // namespace lumenote::drop
