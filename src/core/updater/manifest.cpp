/*
 * Turns a release manifest's JSON text into checked values, then picks the download for one
 * platform. While the JSON library builds the value, a parse callback records the path of each
 * repeated member, because the finished value no longer shows repeats. Reading looks members up in
 * that value and consults the recorded paths, so both halves of a ManifestJson must come from the
 * same parse. It stops at the first fault and returns its text; choosing an entry comes last and
 * needs only the typed manifest.
 */
#include "core/updater/manifest.h"

#include <algorithm>

#include "core/base/json_nesting.h"
#include "core/bridge/arguments.h"
#include "core/updater/endpoint.h"

namespace lumenote::updater {
namespace {

using Json = nlohmann::json;
using Path = std::vector<std::string>;

// Tracks the keys of every open object while the parser runs, noting repeated ones.
class DuplicateTracker {
 public:
  // The parser takes its callback by value, so findings go through this reference into a set the
  // caller owns; it must outlive the parse.
  explicit DuplicateTracker(std::set<Path>& duplicated) : duplicated_(duplicated) {}

  // Returning true for every event keeps every value: the tracker only observes and never filters
  // the parse.
  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      // Arrays get a frame too, so each end event pops exactly the frame its start pushed.
      case Json::parse_event_t::array_start:
        frames_.push_back({});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        frames_.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto& frame = frames_.back();
        frame.key = parsed.get<std::string>();
        // The key is stored in the frame before this test because path() reads it from there. A
        // third occurrence adds nothing new to the set.
        if (!frame.keys.insert(frame.key).second) duplicated_.insert(path());
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  }

 private:
  struct Frame {
    std::set<std::string> keys;
    std::string key;  // the member being read; "" inside arrays
  };
  // Joins the current key of every open frame, outermost first. A second "url" inside the entry
  // "a" of "platforms" gives {"platforms", "a", "url"}, the same form ObjectReader builds for its
  // lookups.
  [[nodiscard]] Path path() const {
    Path result;
    for (const auto& frame : frames_) result.push_back(frame.key);
    return result;
  }
  std::set<Path>& duplicated_;
  std::vector<Frame> frames_;
};

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + bridge::describe_json_value(found) + ", expected " + std::string(expected);
}

// Reads members of one object by name, refusing repeated names and wrong types.
class ObjectReader {
 public:
  // Keeps references to both the object and the manifest, so they must outlive the reader. The
  // path leads from the root to this object and is empty for the root itself.
  ObjectReader(const Json& object, const ManifestJson& manifest, Path path)
      : object_(object), manifest_(manifest), path_(std::move(path)) {}

  [[nodiscard]] const Json* find(std::string_view key) const {
    const auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
  }

  [[nodiscard]] std::optional<std::string> duplicate(std::string_view key) const {
    auto path = path_;
    path.emplace_back(key);
    if (manifest_.duplicated.contains(path)) return "duplicate field `" + std::string(key) + "`";
    return std::nullopt;
  }

  // A string member; absent gives nothing; null counts as absent when `nullable`.
  [[nodiscard]] Result<std::optional<std::string>> string(std::string_view key, bool nullable) const {
    // Repeats are checked before the value: the parsed object holds just the last occurrence,
    // which may look perfectly valid.
    if (auto repeated = duplicate(key)) return fail(std::move(*repeated));
    const Json* value = find(key);
    if (value == nullptr || (nullable && value->is_null())) return std::optional<std::string>();
    if (!value->is_string()) return fail(invalid_type(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
  }

 private:
  const Json& object_;
  const ManifestJson& manifest_;
  Path path_;
};

// Returns the parser's serialized form rather than the text as received, so later users see one
// normalized spelling.
Result<std::string> absolute_url(const std::string& text) {
  auto parsed = parse_absolute_url(text);
  if (!parsed) return fail("invalid value for `url`: " + parsed.error());
  return std::string(parsed->href());
}

Result<PlatformEntry> read_entry(const Json& value, const ManifestJson& manifest, const std::string& key) {
  if (!value.is_object()) return fail(invalid_type(value, "a platform entry object"));
  const ObjectReader reader(value, manifest, {"platforms", key});
  auto url = reader.string("url", false);
  if (!url) return fail(std::move(url).error());
  auto signature = reader.string("signature", false);
  if (!signature) return fail(std::move(signature).error());
  // Both members are read before either is reported missing, so a signature of the wrong type is
  // named ahead of an absent url.
  if (!*url) return fail("missing field `url`");
  if (!*signature) return fail("missing field `signature`");
  auto address = absolute_url(**url);
  if (!address) return fail(std::move(address).error());
  return PlatformEntry{std::move(*address), std::move(**signature)};
}

// Formats keys for an error message: a and b become ["a", "b"], and no keys become [].
std::string quoted_list(const std::vector<std::string>& keys) {
  std::string text = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + keys[i] + "\"";
  }
  return text + "]";
}

}  // namespace

Result<ManifestJson> parse_manifest_json(std::string_view body) {
  if (json::nesting_depth(body, kMaxManifestDepth) > kMaxManifestDepth) {
    return fail("the release JSON nests arrays and objects deeper than " + std::to_string(kMaxManifestDepth) +
                " levels");
  }
  ManifestJson manifest;
  try {
    manifest.value = Json::parse(body, DuplicateTracker(manifest.duplicated));
  } catch (const Json::exception& error) {
    // The library's texts begin with its own tag, "[json.exception.parse_error.101] ".
    std::string_view reason = error.what();
    if (const auto tag_end = reason.find("] "); reason.starts_with("[json.") && tag_end != std::string_view::npos) {
      reason.remove_prefix(tag_end + 2);
    }
    // The reason is a view into the exception's own text, so it is copied out before the handler
    // ends.
    return fail(std::string(reason));
  }
  return manifest;
}

Result<ReleaseManifest> read_release_manifest(const ManifestJson& manifest) {
  const Json& value = manifest.value;
  if (!value.is_object()) return fail(invalid_type(value, "a release manifest object"));
  const ObjectReader reader(value, manifest, {});
  ReleaseManifest release;

  // "name" is another key for "version": both at once is a repeated field.
  if (reader.find("version") != nullptr && reader.find("name") != nullptr) {
    return fail("duplicate field `version`");
  }
  // With neither key present this settles on "version", so the missing-field message below names
  // that one.
  const char* version_key = reader.find("name") != nullptr ? "name" : "version";
  // A repeated "name" is a repeated version too.
  if (reader.duplicate(version_key)) return fail("duplicate field `version`");
  auto version_text = reader.string(version_key, false);
  if (!version_text) return fail(std::move(version_text).error());
  if (!*version_text) return fail("missing field `version`");
  // A view into version_text, which stays alive while it is parsed. Every leading lowercase v
  // goes: "vv1.2.3" is parsed as "1.2.3".
  std::string_view digits = **version_text;
  while (digits.starts_with('v')) digits.remove_prefix(1);
  auto version = parse_semver(digits);
  if (!version) return fail("invalid value for `version`: " + version.error());
  release.version = std::move(*version);

  // For notes and pub_date null means the same as absent; for the version, url and signature it is
  // a type error.
  auto notes = reader.string("notes", true);
  if (!notes) return fail(std::move(notes).error());
  release.notes = std::move(*notes);

  auto date_text = reader.string("pub_date", true);
  if (!date_text) return fail(std::move(date_text).error());
  if (*date_text) {
    auto date = parse_rfc3339(**date_text);
    if (!date) return fail("invalid value for `pub_date`: " + date.error());
    release.pub_date = *date;
  }

  if (auto repeated = reader.duplicate("platforms")) return fail(std::move(*repeated));
  // Presence alone selects the per-platform form: a null here fails as a wrong type instead of
  // falling back to the top-level url, and an empty object gives an empty map.
  if (const Json* platforms = reader.find("platforms")) {
    if (!platforms->is_object()) return fail(invalid_type(*platforms, "a map of platform entries"));
    std::map<std::string, PlatformEntry> entries;
    // Every entry is read, not just this platform's, so one malformed entry refuses the whole
    // manifest.
    for (const auto& [key, entry_value] : platforms->items()) {
      auto entry = read_entry(entry_value, manifest, key);
      if (!entry) return fail(std::move(entry).error());
      entries.emplace(key, std::move(*entry));
    }
    release.platforms = std::move(entries);
    return release;  // the top-level url and signature play no part
  }

  auto url = reader.string("url", false);
  if (!url) return fail(std::move(url).error());
  auto signature = reader.string("signature", false);
  if (!signature) return fail(std::move(signature).error());
  if (!*url) return fail(std::string(kUrlNotSet));
  if (!*signature) return fail(std::string(kSignatureNotSet));
  auto address = absolute_url(**url);
  if (!address) return fail(std::move(address).error());
  release.single = PlatformEntry{std::move(*address), std::move(**signature)};
  return release;
}

// For example, os "linux", arch "x86_64" and bundle_type "deb" give "linux-x86_64-deb", then
// "linux-x86_64". The order matters, since the first key found wins.
std::vector<std::string> fallback_platform_keys(const UpdaterPlatform& platform) {
  const std::string shorter = platform.os + "-" + platform.arch;
  return {shorter + "-" + platform.bundle_type, shorter};
}

Result<PlatformEntry> choose_platform_entry(const ReleaseManifest& manifest,
                                            const std::optional<std::string>& target,
                                            const UpdaterPlatform& platform) {
  // A manifest without a platform map has one download for everybody, so the target is not
  // consulted. The inner check covers a ReleaseManifest filled in with neither form.
  if (!manifest.platforms) {
    if (!manifest.single) return fail(std::string(kUrlNotSet));
    return *manifest.single;
  }
  const auto& platforms = *manifest.platforms;
  // An explicit target must match a key exactly; a miss is an error and does not go on to the
  // fallback keys.
  if (target) {
    const auto found = platforms.find(*target);
    if (found == platforms.end()) {
      return fail("the platform `" + *target + "` was not found in the response `platforms` object");
    }
    return found->second;
  }
  const std::vector<std::string> keys = fallback_platform_keys(platform);
  for (const auto& key : keys) {
    if (const auto found = platforms.find(key); found != platforms.end()) return found->second;
  }
  return fail("None of the fallback platforms `" + quoted_list(keys) +
              "` were found in the response `platforms` object");
}

}  // namespace lumenote::updater
