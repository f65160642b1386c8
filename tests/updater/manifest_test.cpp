/*
 * Follows a release manifest from raw bytes to the one download entry an updater would use, with
 * GoogleTest cases for each stage. parse_manifest_json turns text into a JSON value plus the set
 * of member paths that occur twice, read_release_manifest turns that pair into a version, optional
 * notes and date, and either one entry or a map of platform entries, and choose_platform_entry
 * picks an entry from the result. Failures come back as error strings, and many cases compare them
 * in full, so rewording a message means updating the tables here. The tests share no mutable state
 * and can run in any order.
 */
#include "core/updater/manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenote::updater {
namespace {

// For this platform the fallback keys are built by joining the parts with hyphens, the longest
// first: "darwin-aarch64-app", then "darwin-aarch64".
const UpdaterPlatform kMac{"darwin", "aarch64", "app"};

// Parses and reads `body`, failing the test when it is not JSON.
Result<ReleaseManifest> read(std::string_view body) {
  // The stages stay separate because only the parse result carries the repeated member paths; the
  // JSON value itself keeps just the last occurrence, so duplicates could not be reported from it.
  const auto json = parse_manifest_json(body);
  if (!json) {
    // ADD_FAILURE records the failure and carries on. The fatal ASSERT macros need a function
    // returning void, so this helper returns the error itself and leaves the caller's own ASSERT
    // to stop the test.
    ADD_FAILURE() << "not JSON: " << json.error();
    return fail(json.error());
  }
  return read_release_manifest(*json);
}

// A single-platform manifest with `extra` members (each beginning with a comma) after version.
std::string single(std::string_view version_member, std::string_view extra = "") {
  // The version member comes first without a leading comma, because the opening brace is written
  // just before it. With the fixed url and signature the body is complete, so any refusal comes
  // from the version member or from `extra`.
  return "{" + std::string(version_member) +
         R"(,"url":"https://u.example.com/a.tar.gz","signature":"sig")" + std::string(extra) + "}";
}

TEST(Manifest, ReadsTheVersionUnderEitherKeyDroppingLeadingVs) {
  // Every leading lowercase "v" is dropped, not just one: "vvvvv0.0.1-rc.1+b.2" reads as
  // "0.0.1-rc.1+b.2", with the pre-release and build parts kept. "name" is accepted as another
  // spelling of the "version" key.
  struct Case {
    std::string_view member;
    std::string_view version;  // canonical text of the version read
  };
  const Case cases[] = {
      {R"("version":"1.2.0")", "1.2.0"},
      {R"("version":"v1.2.0")", "1.2.0"},
      {R"("version":"vv1.2.0")", "1.2.0"},
      {R"("version":"vvvvv0.0.1-rc.1+b.2")", "0.0.1-rc.1+b.2"},
      {R"("name":"1.2.0")", "1.2.0"},
      {R"("name":"v2.0.0-beta")", "2.0.0-beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const auto manifest = read(single(c.member));
    // A fatal assertion leaves the whole test, not just this round of the loop, so later rows do
    // not run after a failure here. The scoped trace above names the row that stopped it.
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(to_string(manifest->version), c.version);
  }
}

TEST(Manifest, RefusesAMissingRepeatedOrIllFormedVersion) {
  struct Case {
    std::string_view body;
    std::string_view error;
    bool prefix_only = false;  // the rest is the version parser's reason
  };
  // "version" and "name" fill the same field, so having both is a duplicate even when their values
  // agree, and the error says `version` whichever came first or was repeated. Unlike notes and
  // pub_date, a null version is a type error instead of counting as absent. Only a lowercase "v"
  // at the very start is dropped, so " v1.0.0" and "V1.0.0" reach the version parser unchanged and
  // fail, while "v" leaves an empty string, which fails like "".
  const Case cases[] = {
      {R"({"url":"https://u.example.com/a","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://u.example.com/a","signature":"s"})",
       "duplicate field `version`"},
      {R"({"name":"1.0.0","version":"2.0.0","url":"https://u.example.com/a","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"1.0.0","version":"1.0.0","url":"https://u.example.com/a","signature":"s"})",
       "duplicate field `version`"},
      {R"({"name":"1.0.0","name":"1.0.0","url":"https://u.example.com/a","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":5,"url":"https://u.example.com/a","signature":"s"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version":null,"url":"https://u.example.com/a","signature":"s"})",
       "invalid type: null, expected a string"},
      {R"({"name":["1.0.0"],"url":"https://u.example.com/a","signature":"s"})",
       "invalid type: sequence, expected a string"},
      {R"({"version":"1.2","url":"https://u.example.com/a","signature":"s"})",
       "invalid value for `version`: ", true},
      {R"({"version":"","url":"https://u.example.com/a","signature":"s"})",
       "invalid value for `version`: ", true},
      {R"({"version":"v","url":"https://u.example.com/a","signature":"s"})",
       "invalid value for `version`: ", true},
      {R"({"version":" v1.0.0","url":"https://u.example.com/a","signature":"s"})",
       "invalid value for `version`: ", true},
      {R"({"version":"V1.0.0","url":"https://u.example.com/a","signature":"s"})",
       "invalid value for `version`: ", true},
      // The version is read before the download address is looked for.
      {R"({"version":"x"})", "invalid value for `version`: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto manifest = read(c.body);
    ASSERT_FALSE(manifest);
    if (c.prefix_only) {
      EXPECT_TRUE(manifest.error().starts_with(c.error)) << manifest.error();
      // The prefix alone would also pass the check above, so the length comparison proves that
      // some reason follows it.
      EXPECT_GT(manifest.error().size(), c.error.size()) << "no reason after the prefix";
    } else {
      EXPECT_EQ(manifest.error(), c.error);
    }
  }
}

TEST(Manifest, NotesAndDateAreOptionalAndTheDateKeepsItsOffset) {
  const auto bare = read(single(R"("version":"1.0.0")"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->notes, std::nullopt);
  EXPECT_FALSE(bare->pub_date.has_value());

  // An explicit null means the same as leaving the member out for these two fields.
  const auto nulls = read(single(R"("version":"1.0.0")", R"(,"notes":null,"pub_date":null)"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(nulls->notes, std::nullopt);
  EXPECT_FALSE(nulls->pub_date.has_value());

  const auto full = read(single(R"("version":"1.0.0")",
                                R"(,"notes":"Fixes.\nMore fixes.","pub_date":"2026-03-01T08:30:00+08:00")"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->notes, "Fixes.\nMore fixes.");
  ASSERT_TRUE(full->pub_date.has_value());
  // The offset is held in minutes, so +08:00 is 8 * 60 = 480. The hour stays 8 as written in the
  // text; a conversion to UTC would have made it 0.
  EXPECT_EQ(full->pub_date->offset_minutes, 480);
  EXPECT_EQ(full->pub_date->hour, 8);
  // Formatting must give back the exact input text, which works only because the local time and
  // the offset are both kept.
  const auto text = format_rfc3339(*full->pub_date);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "2026-03-01T08:30:00+08:00");

  // An empty string is a value of its own: the notes are present and empty, not nullopt as in the
  // two cases before.
  const auto empty_notes = read(single(R"("version":"1.0.0")", R"(,"notes":"")"));
  ASSERT_TRUE(empty_notes) << empty_notes.error();
  EXPECT_EQ(empty_notes->notes, "");
}

TEST(Manifest, RefusesNotesAndDatesOfTheWrongKindOrAnUnreadableDate) {
  struct Case {
    std::string_view extra;
    std::string error;
  };
  // Optional does not mean lenient: a member that is present and not null must be a string, may
  // occur once, and must hold a readable date if it is pub_date. Positions in date errors count
  // from zero, so in "2026/03/01T08:30:00Z" the year fills 0 to 3 and the first slash is at 4.
  // "2026-02-30" has the right shape but is refused because that February has no day 30.
  const Case cases[] = {
      {R"(,"notes":5)", "invalid type: integer `5`, expected a string"},
      {R"(,"notes":{})", "invalid type: map, expected a string"},
      {R"(,"pub_date":true)", "invalid type: boolean `true`, expected a string"},
      {R"(,"notes":"a","notes":"b")", "duplicate field `notes`"},
      {R"(,"pub_date":"2026-03-01")", "invalid value for `pub_date`: premature end of input"},
      {R"(,"pub_date":"2026/03/01T08:30:00Z")",
       "invalid value for `pub_date`: expected '-' at position 4, found '/'"},
      {R"(,"pub_date":"")", "invalid value for `pub_date`: premature end of input"},
      {R"(,"pub_date":"2026-02-30T08:30:00Z")",
       "invalid value for `pub_date`: invalid day 30 for month 2 of year 2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto manifest = read(single(R"("version":"1.0.0")", c.extra));
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), c.error);
  }
}

TEST(Manifest, ReadsEachPlatformEntryAndIgnoresTheTopLevelAddress) {
  struct Case {
    std::string_view top_level;  // members beside "platforms", which play no part
  };
  // Once "platforms" is present, the top-level url and signature are not looked at. An unparsable
  // address, a wrong type or even a repeated "url" there must not cause a refusal, although each
  // would in a single-platform manifest.
  const Case cases[] = {
      {""},
      {R"(,"url":"https://u.example.com/top.tar.gz","signature":"top")"},
      {R"(,"url":"not a url")"},
      {R"(,"url":5,"signature":[])"},
      {R"(,"url":"a","url":"b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top_level);
    // The second entry tests two more things: the unknown member "x" is ignored, and the address
    // is normalised, with scheme and host lowered and the space in the path written as %20.
    const std::string body =
        R"({"version":"1.0.0","platforms":{)"
        R"("darwin-aarch64":{"url":"https://u.example.com/mac.tar.gz","signature":"m"},)"
        R"("linux-x86_64":{"url":"HTTPS://U.example.com/a b/linux.tar.gz","signature":"l","x":1}})" +
        std::string(c.top_level) + "}";
    const auto manifest = read(body);
    ASSERT_TRUE(manifest) << manifest.error();
    // Only one of `single` and `platforms` is filled; the test for single-platform manifests
    // checks the opposite case.
    EXPECT_FALSE(manifest->single.has_value());
    ASSERT_TRUE(manifest->platforms.has_value());
    ASSERT_EQ(manifest->platforms->size(), 2U);
    const auto& mac = manifest->platforms->at("darwin-aarch64");
    EXPECT_EQ(mac.url, "https://u.example.com/mac.tar.gz");
    EXPECT_EQ(mac.signature, "m");
    // The address is kept as the URL parser writes it.
    EXPECT_EQ(manifest->platforms->at("linux-x86_64").url, "https://u.example.com/a%20b/linux.tar.gz");
  }

  // An empty object still counts as a platform manifest: the map is present with no entries, and
  // reading succeeds. The failure comes later, when an entry is chosen and no key matches.
  const auto none = read(R"({"version":"1.0.0","platforms":{}})");
  ASSERT_TRUE(none) << none.error();
  ASSERT_TRUE(none->platforms.has_value());
  EXPECT_TRUE(none->platforms->empty());
}

TEST(Manifest, RefusesAFaultyPlatformEntry) {
  struct Case {
    std::string_view platforms;
    std::string_view error;
    bool prefix_only = false;
  };
  // One bad entry refuses the whole manifest, even if another is good, as the row with "ok" and
  // "z" shows. The url is asked for before the signature, so an empty entry reports `url`. A null
  // "platforms" is a type error and does not fall back to the top-level address.
  const Case cases[] = {
      {R"({"a":{"signature":"s"}})", "missing field `url`"},
      {R"({"a":{"url":"https://u.example.com/x"}})", "missing field `signature`"},
      {R"({"a":{}})", "missing field `url`"},
      {R"({"a":{"url":"downloads/x.tar.gz","signature":"s"}})",
       "invalid value for `url`: relative URL without a base", true},
      {R"({"a":{"url":"","signature":"s"}})", "invalid value for `url`: ", true},
      {R"({"a":{"url":5,"signature":"s"}})", "invalid type: integer `5`, expected a string"},
      {R"({"a":{"url":null,"signature":"s"}})", "invalid type: null, expected a string"},
      {R"({"a":{"url":"https://u.example.com/x","signature":null}})",
       "invalid type: null, expected a string"},
      {R"({"a":{"url":"https://u.example.com/x","url":"https://u.example.com/y","signature":"s"}})",
       "duplicate field `url`"},
      {R"({"a":{"url":"https://u.example.com/x","signature":"s","signature":"t"}})",
       "duplicate field `signature`"},
      {R"({"a":"https://u.example.com/x"})", "invalid type: ", true},
      {R"({"ok":{"url":"https://u.example.com/x","signature":"s"},"z":{"signature":"s"}})",
       "missing field `url`"},
      {R"([])", "invalid type: sequence, expected ", true},
      {R"(null)", "invalid type: null, expected ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platforms);
    const auto manifest = read(R"({"version":"1.0.0","platforms":)" + std::string(c.platforms) + "}");
    ASSERT_FALSE(manifest);
    if (c.prefix_only) {
      EXPECT_TRUE(manifest.error().starts_with(c.error)) << manifest.error();
    } else {
      EXPECT_EQ(manifest.error(), c.error);
    }
  }

  // The last "platforms" would be valid by itself, so this refusal can come only from the recorded
  // duplicate path.
  const auto twice = read(
      R"({"version":"1.0.0","platforms":{},"platforms":{"a":{"url":"https://u.example.com/x","signature":"s"}}})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `platforms`");
}

TEST(Manifest, ASinglePlatformManifestNeedsItsAddressAndSignature) {
  const auto manifest = read(R"({"version":"1.0.0","url":"https://u.example.com/a.tar.gz","signature":"sig"})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_FALSE(manifest->platforms.has_value());
  ASSERT_TRUE(manifest->single.has_value());
  EXPECT_EQ(manifest->single->url, "https://u.example.com/a.tar.gz");
  EXPECT_EQ(manifest->single->signature, "sig");

  struct Case {
    std::string_view members;
    std::string_view error;
    bool prefix_only = false;
  };
  // At the top level a missing address or signature gives kUrlNotSet or kSignatureNotSet, not the
  // "missing field" wording used inside a platform entry. A null url is present with the wrong
  // type, so it gets the type error instead of kUrlNotSet.
  const Case cases[] = {
      {"", kUrlNotSet},  // the address is asked for before the signature
      {R"(,"signature":"s")", kUrlNotSet},
      {R"(,"url":"https://u.example.com/a")", kSignatureNotSet},
      {R"(,"url":null,"signature":"s")", "invalid type: null, expected a string"},
      {R"(,"url":"https://u.example.com/a","signature":7)", "invalid type: integer `7`, expected a string"},
      {R"(,"url":"/a.tar.gz","signature":"s")", "invalid value for `url`: relative URL without a base", true},
      {R"(,"url":"https://u.example.com/a","url":"https://u.example.com/b","signature":"s")",
       "duplicate field `url`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    const auto refused = read(R"({"version":"1.0.0")" + std::string(c.members) + "}");
    ASSERT_FALSE(refused);
    if (c.prefix_only) {
      EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
    } else {
      EXPECT_EQ(refused.error(), c.error);
    }
  }
}

TEST(Manifest, IgnoresUnknownMembersButNeedsAnObject) {
  // Member names are case-sensitive, so "Version" is just another unknown member and does not
  // clash with "version". Repeating the unknown "x" is harmless too: a duplicate is refused only
  // for a member the reader uses.
  const auto manifest = read(single(R"("version":"1.0.0")", R"(,"extra":{"deep":[1,2]},"Version":"x","x":1,"x":2)"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(to_string(manifest->version), "1.0.0");

  // These bodies are valid JSON, so they pass the parse stage and are refused by
  // read_release_manifest. The array holding a good manifest shows that the reader does not look
  // inside for one.
  for (const std::string_view body : {"[]", "null", "\"1.0.0\"", "5", "true", R"([{"version":"1.0.0"}])"}) {
    SCOPED_TRACE(body);
    const auto refused = read(body);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid type: ")) << refused.error();
  }
}

TEST(Manifest, ParsesJsonAndRecordsTheMemberPathsThatAppearTwice) {
  using Paths = std::set<std::vector<std::string>>;
  struct Case {
    std::string_view body;
    Paths duplicated;
  };
  // Each path lists the member names from the root down. Every object has its own scope, so "k" in
  // two sibling objects is no duplicate, and a name seen three times is recorded once. An array
  // element adds an empty string to the path, giving "list", "", "k". Objects under a repeated
  // member are still examined: the second "x" yields "x", "b", "c" beside "x" itself.
  const Case cases[] = {
      {R"({"version":"1.0.0"})", {}},
      {R"({"a":1,"b":{"a":1}})", {}},
      {R"({"version":"1","version":"2"})", {{"version"}}},
      {R"({"platforms":{"a":{"url":"x","url":"y"}}})", {{"platforms", "a", "url"}}},
      {R"({"p":{"a":{"k":1},"b":{"k":1}},"p2":{"a":1,"a":2,"a":3}})", {{"p2", "a"}}},
      {R"({"x":{"a":{}},"x":{"b":{"c":1,"c":2}}})", {{"x"}, {"x", "b", "c"}}},
      {R"({"list":[{"k":1,"k":2}],"k":0})", {{"list", "", "k"}}},
      {R"([{"k":1},{"k":2}])", {}},
      {R"({"":1,"":2})", {{""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto parsed = parse_manifest_json(c.body);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->duplicated, c.duplicated);
  }

  // The value keeps the last occurrence.
  const auto last = parse_manifest_json(R"({"version":"1","version":"2"})");
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->value.at("version"), "2");
}

TEST(Manifest, RefusesInvalidJsonWithTheParsersReasonUntagged) {
  // Apart from broken syntax, the rows cover bytes that are not UTF-8: 0xFF never occurs in it,
  // 0xC3 needs a continuation byte but meets the closing quote, and 0xC0 0xAF is an overlong form
  // of a slash, here used in a member name.
  const std::string_view cases[] = {
      "",
      "{",
      R"({"version":"1.0.0",})",
      R"({"version":'1.0.0'})",
      R"({"version":"1.0.0"} x)",
      "{\"version\":\"1.0.\xFF\"}",
      "{\"notes\":\"\xC3\"}",
      "{\"notes\":\"\xED\xA0\x80\"}",  // an encoded surrogate
      "{\"\xC0\xAF\":1}",
      "{\"notes\":\"a\nb\"}",  // a raw control character inside a string
  };
  for (const auto body : cases) {
    // Some bodies are not valid UTF-8, so the trace prints them escaped instead of sending raw
    // bytes to the test log.
    SCOPED_TRACE(testing::PrintToString(std::string(body)));
    const auto parsed = parse_manifest_json(body);
    ASSERT_FALSE(parsed);
    EXPECT_FALSE(parsed.error().empty());
    // The JSON library starts its exception messages with a tag such as
    // "[json.exception.parse_error.101]". The error returned must carry the reason without it, and
    // the next line checks that no tag remains further in.
    EXPECT_FALSE(parsed.error().starts_with("[json.")) << parsed.error();
    EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
  }
}

// A server can send a small body of brackets whose parsed value would be freed, copied and
// printed by recursive code deep enough to overflow a task's stack.
TEST(Manifest, RefusesNestingDeeperThanTheLimitBeforeParsing) {
  // Depth 2 with square brackets gives "[[]]": all the openings first, then as many closings.
  const auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  std::string objects;
  // Each round opens one more object as the value of "a". The innermost value is 1, a scalar, so
  // it adds no level and the body sits exactly at the limit.
  for (std::size_t i = 0; i < kMaxManifestDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxManifestDepth, '}');
  struct Case {
    std::string what;
    std::string body;
    bool accepted;
  };
  // Arrays and objects share one count: an object around kMaxManifestDepth arrays is one level too
  // deep. The unclosed run of 400,000 brackets must give the nesting error and not one about
  // unexpected end of input, which shows that depth is checked first. In the last row the brackets
  // are inside a string that also has an escaped quote; the scan must not take that quote for the
  // end of the string, and the real depth is 1.
  const Case cases[] = {
      {"arrays at the limit", nested(kMaxManifestDepth, '[', ']'), true},
      {"objects at the limit", objects, true},
      {"arrays one past the limit", nested(kMaxManifestDepth + 1, '[', ']'), false},
      {"mixed one past the limit", "{\"a\":" + nested(kMaxManifestDepth, '[', ']') + "}", false},
      {"400,000 open arrays, under 1 MiB", std::string(400'000, '['), false},
      {"400,000 nested arrays", nested(400'000, '[', ']'), false},
      {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\\\"\"]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = parse_manifest_json(c.body);
    EXPECT_EQ(static_cast<bool>(parsed), c.accepted) << (parsed ? "" : parsed.error());
    if (!c.accepted && !parsed) {
      // The number 64 is spelled out here, while the bodies are sized from kMaxManifestDepth, so a
      // change of limit has to be made in this text as well.
      EXPECT_EQ(parsed.error(), "the release JSON nests arrays and objects deeper than 64 levels");
    }
  }
}

TEST(Manifest, ChoosesTheSingleEntryRegardlessOfTarget) {
  const auto manifest = read(R"({"version":"1.0.0","url":"https://u.example.com/a","signature":"s"})");
  ASSERT_TRUE(manifest) << manifest.error();
  // No target, an unknown target and an empty one all give the same entry, since a single-platform
  // manifest has no keys to match against.
  for (const auto& target : {std::optional<std::string>(), std::optional<std::string>("custom"),
                             std::optional<std::string>("")}) {
    SCOPED_TRACE(target.value_or("(none)"));
    const auto entry = choose_platform_entry(*manifest, target, kMac);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->url, "https://u.example.com/a");
    EXPECT_EQ(entry->signature, "s");
  }
}

TEST(Manifest, ChoosesAPlatformEntryByTargetOrByThePlatformsFallbackKeys) {
  // The message lists the keys in the order they are tried, so it fixes the lookup order as well
  // as the wording.
  const std::string kFallbackMissing =
      "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were found in "
      "the response `platforms` object";
  struct Case {
    std::vector<std::string> keys;  // each entry's signature is its key
    std::optional<std::string> target;
    std::string chosen;  // the signature of the entry chosen, or the error
    bool ok;
  };
  // A given target is looked up exactly and has no fallback: "custom" fails even when both of the
  // platform's own keys are there. Without a target the longer key wins over the shorter one, and
  // the shorter is used when it stands alone. Keys must match completely and in case, so
  // "darwin-aarch64-portable" and "darwin" do not serve as near matches.
  const Case cases[] = {
      {{"custom", "darwin-aarch64-app"}, "custom", "custom", true},
      {{"darwin-aarch64-app", "darwin-aarch64"}, "custom",
       "the platform `custom` was not found in the response `platforms` object", false},
      {{"Custom"}, "custom", "the platform `custom` was not found in the response `platforms` object", false},
      {{"darwin-aarch64"}, "darwin-aarch64", "darwin-aarch64", true},
      {{"darwin-aarch64-app", "darwin-aarch64"}, std::nullopt, "darwin-aarch64-app", true},
      {{"darwin-aarch64"}, std::nullopt, "darwin-aarch64", true},
      {{"darwin-aarch64", "darwin-x86_64", "linux-x86_64"}, std::nullopt, "darwin-aarch64", true},
      {{"darwin-x86_64"}, std::nullopt, kFallbackMissing, false},
      {{}, std::nullopt, kFallbackMissing, false},
      {{"Darwin-aarch64-app", "darwin-AARCH64", "darwin-aarch64-App"}, std::nullopt, kFallbackMissing, false},
      {{"darwin-aarch64-portable", "darwin"}, std::nullopt, kFallbackMissing, false},
  };
  for (const auto& c : cases) {
    std::string body = R"({"version":"1.0.0","platforms":{)";
    // Using the key as both signature and last part of the address lets the checks below tell
    // which entry was returned, and that its two fields belong together.
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      if (i > 0) body += ",";
      body += "\"" + c.keys[i] + R"(":{"url":"https://u.example.com/)" + c.keys[i] + R"(","signature":")" +
              c.keys[i] + "\"}";
    }
    body += "}}";
    SCOPED_TRACE(body + " target " + c.target.value_or("(none)"));
    const auto manifest = read(body);
    ASSERT_TRUE(manifest) << manifest.error();
    const auto entry = choose_platform_entry(*manifest, c.target, kMac);
    if (c.ok) {
      ASSERT_TRUE(entry) << entry.error();
      EXPECT_EQ(entry->signature, c.chosen);
      EXPECT_EQ(entry->url, "https://u.example.com/" + c.chosen);
    } else {
      ASSERT_FALSE(entry);
      EXPECT_EQ(entry.error(), c.chosen);
    }
  }
}

TEST(Manifest, TheFallbackKeysComeFromTheGivenPlatform) {
  const auto manifest = read(
      R"({"version":"1.0.0","platforms":{"linux-x86_64-portable":{"url":"https://u.example.com/p","signature":"p"}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  // The keys must follow the argument, not the machine running the test: this platform gives
  // "linux-x86_64-portable" first, which is the manifest's only entry.
  const auto entry = choose_platform_entry(*manifest, std::nullopt, UpdaterPlatform{"linux", "x86_64", "portable"});
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->signature, "p");

  // Only the architecture differs from the call above, and that is enough to miss: a matching
  // system and bundle kind do not make up for it.
  const auto other = choose_platform_entry(*manifest, std::nullopt, UpdaterPlatform{"linux", "aarch64", "portable"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(),
            "None of the fallback platforms `[\"linux-aarch64-portable\", \"linux-aarch64\"]` were found in "
            "the response `platforms` object");
}

}  // namespace
}  // namespace lumenote::updater
