// lumenote-release: the maintainers' release tool. Signs an update archive with the release key
// (minisign signature files), writes the release manifest the updater reads, and checks a
// signature exactly as the updater will. docs/release.md describes the release procedure.

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/base64.h"
#include "core/base/result.h"
#include "core/updater/endpoint.h"
#include "core/updater/manifest.h"
#include "core/updater/minisign.h"
#include "core/updater/minisign_sign.h"
#include "core/updater/platform.h"
#include "core/updater/rfc3339.h"
#include "core/updater/semver.h"
#include "core/updater/signed_release.h"

namespace {

namespace fs = std::filesystem;
namespace updater = lumenote::updater;
using lumenote::Result;
using lumenote::Unexpected;

// Scripts can tell the outcomes apart by these values, and the last line of the usage text states
// them, so a change here has to be made there too. An Error carries one of them from the place
// where it arises up to main.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Never an option: a password on the command line would end up in shell histories and in the
// process list.
constexpr const char* kPasswordVariable = "LUMENOTE_RELEASE_KEY_PASSWORD";
// In the minisign format this first line is not covered by a signature, so nothing about the
// release may rest on it. What is to be signed goes into the trusted comment that sign_archive
// builds.
constexpr std::string_view kUntrustedComment = "signature from lumenote-release secret key";

// The text is kept by hand beside the option tables that each run_ function passes to
// parse_arguments. An option added to a table does not show up here by itself.
constexpr std::string_view kUsage = R"(usage:
  lumenote-release sign --key FILE [--legacy] [--trusted-comment TEXT] [--version V]
                        [--platform KEY] ARCHIVE
      Writes ARCHIVE.sig and prints the manifest's "signature" value (base64 of that file).
      --version and --platform are signed into the trusted comment: the updater then refuses
      the archive when it is offered as another version or for another platform.
  lumenote-release manifest --version V [--notes TEXT | --notes-file FILE] [--pub-date DATE]
                            (--url URL --signature-file SIG | --platform KEY=URL,SIG ...)
      Prints a release manifest: one url and signature for every platform, or one entry per
      --platform (the signature file path must not contain a comma).
  lumenote-release publish --key FILE --version V --base-url URL [--platform KEY]
                           [--notes TEXT | --notes-file FILE] [--pub-date DATE] [--legacy]
                           [--trusted-comment TEXT] ARCHIVE...
      Signs each ARCHIVE (the .tar.gz update archive, the .deb package, or both) with the
      version and its platform key, and writes ARCHIVE.sig and latest-OS-ARCH.json next to the
      first: one manifest entry per archive pointing at BASE-URL/ARCHIVE-NAME. The key is
      linux-ARCH-deb for a .deb and linux-ARCH-portable otherwise (this machine's ARCH);
      --platform KEY names it for a single archive.
  lumenote-release verify --pubkey FILE --signature SIG [--version V] [--platform KEY] FILE
      Checks SIG for FILE with the updater's own verification: the signature must name a version
      and a platform, which --version and --platform, when given, must match.

An encrypted secret key's password is read from the environment variable
LUMENOTE_RELEASE_KEY_PASSWORD. Signatures are prehashed unless --legacy is given. DATE is
RFC 3339 (default: now, in UTC). URLs must be absolute https URLs.
Exit status: 0 done, 1 failed, 2 bad usage.
)";

// The failure side of every Outcome. The exit code is chosen where the error is found; the
// functions in between pass the object up unchanged, and main prints the message and returns the
// code.
struct Error {
  int exit_code;
  std::string message;
};
// Functions hand an error on by rebuilding Unexpected<Error> from the inner result, because the
// success types differ: an Outcome<SecretKey> cannot be returned as an Outcome<Signed>.
template <class T>
using Outcome = Result<T, Error>;

// For mistakes the user can correct on the command line: exit status 2, and main adds a pointer to
// the help text. Returning Unexpected rather than an Outcome lets the same call end a function
// with any success type.
Unexpected<Error> usage_error(std::string message) {
  return {Error{kExitUsage, std::move(message)}};
}
// For a command line that was understood but could not be carried out, such as an unreadable file
// or a signature that does not verify: exit status 1, without the pointer to the help text.
Unexpected<Error> failure(std::string message) { return {Error{kExitFailed, std::move(message)}}; }

// The command line of one subcommand: options with values ("--name value" or "--name=value"),
// flags, and the rest. "--" ends the options.
struct Arguments {
  // Keyed by the name with its leading dashes, as in "--key". A list that exists has at least one
  // element, because parse_arguments appends right after creating it; value() relies on that when
  // it calls front(). std::less<> allows lookups by string_view without building a string.
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::set<std::string, std::less<>> flags;
  std::vector<std::string> positional;

  // Gives the first value only. That is the whole story for options that may appear once; for a
  // repeatable one, such as --platform in run_manifest, the caller must walk the list in values
  // instead. An option given as "--notes=" yields an empty string, not nullopt.
  [[nodiscard]] std::optional<std::string> value(std::string_view name) const {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second.front();
  }
  // Covers both kinds of option, so callers need not know whether a name is a flag or takes a
  // value. It tests presence alone: an option with an empty value counts as given.
  [[nodiscard]] bool has(std::string_view name) const {
    return flags.contains(name) || values.contains(name);
  }
};

// What one subcommand accepts. The run_ functions fill it by position, in the order valued, flags,
// repeatable, so reordering the fields would silently change their meaning. A repeatable name must
// be in valued as well, since repeatable is only consulted once a value has been taken.
struct OptionSet {
  std::set<std::string_view> valued;
  std::set<std::string_view> flags;
  std::set<std::string_view> repeatable;  // valued options that may be given more than once
};

// Walks the arguments once, left to right. Names are checked against the subcommand's own table,
// so an option of another subcommand is an unknown option here. Whether a required option is
// missing is left to the callers, through required().
Outcome<Arguments> parse_arguments(std::span<char* const> args, const OptionSet& options) {
  Arguments parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Only a double dash starts an option: "-x" or "-" is taken as a positional argument. After
    // "--" even "--key" is one, which is how a file whose name begins with dashes can be given.
    if (options_ended || !arg.starts_with("--")) {
      parsed.positional.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // The first '=' splits name from value, so "--notes=a=b" gives the name "--notes" and the
    // value "a=b". Without a '=', equals is npos and substr(0, npos) is the whole argument.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (options.flags.contains(name)) {
      // Even "--legacy=" is refused, because the test is for the '=' and not for text after it.
      // Otherwise "--legacy=no" would turn the flag on.
      if (equals != std::string_view::npos)
        return usage_error(std::string(name) + " takes no value");
      parsed.flags.emplace(name);
      continue;
    }
    if (!options.valued.contains(name)) return usage_error("unknown option " + std::string(name));
    std::string value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so notes may begin with dashes;
      // "--notes --legacy" makes "--legacy" the notes text and leaves the flag unset. The
      // increment keeps the loop from reading the value again as an argument of its own.
      value = args[++i];
    } else {
      return usage_error(std::string(name) + " needs a value");
    }
    // operator[] creates an empty list at the first use of a name, so a list that already has an
    // element means a repeated option. Refusing it avoids having to pick one of two conflicting
    // values.
    auto& list = parsed.values[std::string(name)];
    if (!list.empty() && !options.repeatable.contains(name)) {
      return usage_error(std::string(name) + " is given more than once");
    }
    list.push_back(std::move(value));
  }
  return parsed;
}

// Reports absence as bad usage. An empty value passes, and it is up to the code that uses the
// value to reject it.
Outcome<std::string> required(const Arguments& args, std::string_view name) {
  auto value = args.value(name);
  if (!value) return usage_error(std::string(name) + " is required");
  return std::move(*value);
}

// The what text only names the thing in the message. Both too few and too many arguments are
// errors, so an archive name split by an unquoted space is reported instead of its first half
// being used.
Outcome<std::string> one_positional(const Arguments& args, std::string_view what) {
  if (args.positional.size() != 1) {
    return usage_error("expected exactly one " + std::string(what) + ", got " +
                       std::to_string(args.positional.size()));
  }
  return args.positional.front();
}

// Binary mode and stream buffer iterators keep the bytes as they are, whitespace and line ends
// included. That matters for signature files, whose text is later encoded to base64 whole.
Outcome<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure("cannot read " + path.string());
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return failure("cannot read " + path.string());
  return text;
}

// Opening at the end makes tellg() report the size, so the buffer is allocated once before the
// stream goes back to the start. An empty file gives an empty vector, and a file that shrinks
// between the two steps fails the read instead of leaving zero bytes at the tail.
Outcome<std::vector<std::uint8_t>> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return failure("cannot read " + path.string());
  const std::streamoff size = in.tellg();
  if (size < 0) return failure("cannot read " + path.string());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  // Bytes and chars share their representation; the stream only reads chars.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return failure("cannot read " + path.string());
  }
  return bytes;
}

// Written beside the target and renamed over it, so a reader never sees half a file.
Outcome<void> write_text(const fs::path& path, std::string_view text) {
  // The name is the full target plus ".tmp", so "app.tar.gz.sig" goes through "app.tar.gz.sig.tmp"
  // in the same directory. Staying in one directory keeps the rename within one file system, where
  // it can replace the target in a single step.
  const fs::path temporary = fs::path(path).concat(".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the check because buffered data may reach the disk only now, and a full disk
    // would show up here. A failed open is caught by the same test, since writing to an unopened
    // stream sets its error state.
    out.close();
    if (!out) return failure("cannot write " + temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) return failure("cannot write " + path.string() + ": " + error.message());
  return {};
}

// The secret key file's text holds an unencrypted key in the clear.
class SecretText {
 public:
  // Takes the string by value so that the caller can move it in.
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  // sodium_memzero is used because a plain memset just before the buffer is freed may be optimised
  // away.
  ~SecretText() { sodium_memzero(text_.data(), text_.size()); }
  // Deleting the copy operations also suppresses the implicit moves, so an instance stays where it
  // was made and its text is not duplicated through this class. Users get a view, which must not
  // outlive the object.
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  [[nodiscard]] std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// Reads and opens the secret key. The secret object has to stay alive until
// read_minisign_secret_key returns, since that call gets a view into it.
Outcome<updater::SecretKey> load_key(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return Unexpected<Error>{std::move(text).error()};
  const SecretText secret(std::move(*text));
  std::optional<std::string_view> password;
  // An unset variable leaves password empty as an optional, while a variable set to "" passes an
  // empty password on. The two cases stay distinct for the key reader and for the hint below.
  if (const char* from_environment = std::getenv(kPasswordVariable)) password = from_environment;
  auto key = updater::read_minisign_secret_key(secret.view(), password);
  if (!key) {
    std::string message = path.string() + ": " + key.error();
    // The hint depends on the wording of the reader's error message. If that wording changes, the
    // error is still reported, only without the name of the variable.
    if (!password && key.error().find("no password") != std::string::npos) {
      message += " (set " + std::string(kPasswordVariable) + ")";
    }
    return failure(std::move(message));
  }
  return std::move(*key);
}

// In a signature file the trusted comment takes up one line, so a line break inside it would shift
// the lines that follow.
Outcome<void> check_single_line(std::string_view option, std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    return usage_error(std::string(option) + " must be a single line");
  }
  return {};
}

// Filled by position in signing_request, so the order of the fields matters. When version or
// platform is empty, sign_archive adds no such field and does not check for it.
struct SigningRequest {
  fs::path key;
  bool legacy = false;
  std::optional<std::string> trusted_comment;
  // The release the signature is tied to (fields of the trusted comment).
  std::optional<std::string> version;
  std::optional<std::string> platform;
};

// A field value goes into a tab-separated trusted comment: no tab, no line break.
Outcome<void> check_field(std::string_view option, std::string_view text) {
  if (text.empty() || text.find_first_of("\t\r\n") != std::string_view::npos) {
    return usage_error(std::string(option) + " must be a single word without tabs");
  }
  return {};
}

// Shared by sign and publish. It checks the text options before the archive or the key is opened.
// --version stays optional here, as sign allows; publish gets its requirement from
// manifest_request, and later sets version and platform again for each archive.
Outcome<SigningRequest> signing_request(const Arguments& args) {
  auto key = required(args, "--key");
  if (!key) return Unexpected<Error>{std::move(key).error()};
  SigningRequest request{*key, args.has("--legacy"), args.value("--trusted-comment"), args.value("--version"),
                         args.value("--platform")};
  if (request.trusted_comment) {
    if (auto single = check_single_line("--trusted-comment", *request.trusted_comment); !single) {
      return Unexpected<Error>{single.error()};
    }
  }
  if (request.version) {
    if (auto field = check_field("--version", *request.version); !field) return Unexpected<Error>{field.error()};
    if (!updater::parse_semver(*request.version)) {
      return usage_error("--version must be a semantic version: " + *request.version);
    }
  }
  if (request.platform) {
    if (auto field = check_field("--platform", *request.platform); !field) return Unexpected<Error>{field.error()};
  }
  return request;
}

// file_text is the complete text of the .sig file, ready for write_text or for base64 encoding.
// key_id is only used in the messages to the user.
struct Signed {
  std::string file_text;
  std::string key_id;
};

// Signs the archive and checks the result with the updater's verification against the key's own
// public half before anything is written.
Outcome<Signed> sign_archive(const SigningRequest& request, const fs::path& archive) {
  // The archive is read before the key, so a mistyped archive path ends the call without the
  // secret key being loaded.
  auto data = read_bytes(archive);
  if (!data) return Unexpected<Error>{std::move(data).error()};
  auto key = load_key(request.key);
  if (!key) return Unexpected<Error>{std::move(key).error()};
  const bool prehashed = !request.legacy;
  std::string trusted;
  if (request.trusted_comment) {
    trusted = *request.trusted_comment;
  } else {
    // The same default as the minisign tool: when and what was signed.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // With --version 1.2.3 and --platform linux-x86_64-portable, app.tar.gz signed at Unix second
    // 1700000000 gets these tab-separated fields: timestamp:1700000000, file:app.tar.gz, hashed,
    // version:1.2.3, platform:linux-x86_64-portable. With --legacy the "hashed" field is left out.
    trusted = "timestamp:" + std::to_string(now.time_since_epoch().count()) +
              "\tfile:" + archive.filename().string() + (prehashed ? "\thashed" : "");
  }
  if (request.version) trusted += "\tversion:" + *request.version;
  if (request.platform) trusted += "\tplatform:" + *request.platform;
  std::string text = updater::sign_minisign(*key, *data, prehashed, trusted, kUntrustedComment);
  // Both arguments are encoded because verify_minisign takes them in the form the updater has
  // them, not as file text. On success the result holds the trusted comment, which is read again
  // below instead of the local string.
  const auto verified = updater::verify_minisign(lumenote::base64::encode(key->public_key_file()),
                                                 lumenote::base64::encode(text), *data);
  if (!verified) return failure("the new signature does not verify: " + verified.error());
  // A --trusted-comment naming a version or platform of its own would be read first.
  const auto fields = updater::read_signed_fields(*verified);
  // For example, --trusted-comment "version:1.0.0" with --version 1.1.0 signs "version:1.0.0", a
  // tab, "version:1.1.0". The first field wins, 1.0.0 differs from 1.1.0, and the call ends here.
  // A field that was not requested is not compared, so a plain sign may carry its own.
  if ((request.version && fields.version != request.version) ||
      (request.platform && fields.platform != request.platform)) {
    return usage_error("--trusted-comment names another version or platform than the release: " + *verified);
  }
  return Signed{std::move(text), key->key_id_hex()};
}

// --- manifest -----------------------------------------------------------------------------------

struct Entry {
  std::string url;
  std::string signature;  // base64 of the signature file's text
};

// The parts of a manifest that do not depend on the archives. notes without a value leaves the key
// out of the JSON, while an empty string writes it as "".
struct ManifestRequest {
  std::string version;
  std::optional<std::string> notes;
  std::string pub_date;
};

// Returns the parser's serialised form and not the typed text, so the manifest carries the
// normalised URL. The option name is only used in messages; platform_entry passes it with the
// platform key so that the user can see which entry is wrong.
Outcome<std::string> https_url(std::string_view option, std::string_view text) {
  auto parsed = updater::parse_absolute_url(text);
  if (!parsed)
    return usage_error(std::string(option) + ": " + parsed.error() + ": " + std::string(text));
  // The parser's protocol includes the colon, as the URL standard has it.
  if (parsed->protocol() != "https:") {
    return usage_error(std::string(option) + " must be an https URL: " + std::string(text));
  }
  return std::string(parsed->href());
}

std::string now_rfc3339() {
  using namespace std::chrono;
  // system_clock counts from the Unix epoch in UTC, so no time zone conversion is needed. Flooring
  // to days splits off the date and leaves a remainder below 24 hours: second 1700000000 is day
  // 19675, 2023-11-14, plus 80000 seconds, which is 22:13:20.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(now - day);
  updater::DateTime written;
  written.year = static_cast<int>(date.year());
  // chrono's month and day convert explicitly to unsigned only, hence the two casts.
  written.month = static_cast<int>(static_cast<unsigned>(date.month()));
  written.day = static_cast<int>(static_cast<unsigned>(date.day()));
  written.hour = static_cast<int>(time.hours().count());
  written.minute = static_cast<int>(time.minutes().count());
  written.second = static_cast<int>(time.seconds().count());
  auto text = updater::format_rfc3339(written);
  return text ? *text : std::string();
}

// Version, notes and date: checked here so that a mistake is found before anything is signed.
Outcome<ManifestRequest> manifest_request(const Arguments& args) {
  ManifestRequest request;
  auto version = required(args, "--version");
  if (!version) return Unexpected<Error>{std::move(version).error()};
  if (auto parsed = updater::parse_semver(*version); !parsed) {
    return usage_error("--version: not a semantic version (like 1.2.3): " + parsed.error());
  }
  request.version = std::move(*version);

  // Tested with has() so that an empty --notes beside --notes-file is still reported as a
  // conflict.
  if (args.has("--notes") && args.has("--notes-file")) {
    return usage_error("give --notes or --notes-file, not both");
  }
  if (auto notes = args.value("--notes")) request.notes = std::move(*notes);
  if (auto file = args.value("--notes-file")) {
    auto notes = read_text(*file);
    if (!notes) return Unexpected<Error>{std::move(notes).error()};
    request.notes = std::move(*notes);
  }

  if (auto date = args.value("--pub-date")) {
    auto parsed = updater::parse_rfc3339(*date);
    if (!parsed) return usage_error("--pub-date: not an RFC 3339 date-time: " + parsed.error());
    // The date is written back from its parsed form, so the manifest has the same style of date
    // whether it was given or taken from the clock. A date that parses but cannot be formatted is
    // also bad usage.
    auto canonical = updater::format_rfc3339(*parsed);
    if (!canonical) return usage_error("--pub-date: " + canonical.error());
    request.pub_date = std::move(*canonical);
  } else {
    request.pub_date = now_rfc3339();
  }
  return request;
}

using Entries = std::variant<Entry, std::map<std::string, Entry>>;

// The manifest's text, read back with the updater's own reader so that a manifest the updater
// would refuse is never written.
Outcome<std::string> manifest_text(const ManifestRequest& request, const Entries& entries) {
  // The ordered variant keeps the keys in the order they are assigned, so version, notes and date
  // come first in the output. The plain json type would sort them by name.
  nlohmann::ordered_json json;
  json["version"] = request.version;
  if (request.notes) json["notes"] = *request.notes;
  json["pub_date"] = request.pub_date;
  // The variant's alternative decides the layout: a lone Entry puts url and signature at the top
  // level, a map puts them under "platforms". The map iterates in key order, so the order of
  // options on the command line does not affect the text.
  if (const auto* single = std::get_if<Entry>(&entries)) {
    json["url"] = single->url;
    json["signature"] = single->signature;
  } else {
    nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
    for (const auto& [key, entry] : std::get<std::map<std::string, Entry>>(entries)) {
      platforms[key] = {{"url", entry.url}, {"signature", entry.signature}};
    }
    json["platforms"] = std::move(platforms);
  }
  std::string text;
  try {
    // dump() throws on a string that is not valid UTF-8. The notes are the likely source, as they
    // may come from a file in any encoding.
    text = json.dump(2) + "\n";
  } catch (const nlohmann::json::exception& error) {
    return failure(std::string("cannot write the manifest (are the notes UTF-8?): ") +
                   error.what());
  }
  // Two steps, since text can be valid JSON and still not be a usable release. Parsing the
  // finished text instead of the json object tests exactly the characters that will be written.
  const auto parsed = updater::parse_manifest_json(text);
  if (!parsed) return failure("the manifest does not read back: " + parsed.error());
  if (auto read = updater::read_release_manifest(*parsed); !read) {
    return failure("the updater would refuse this manifest: " + read.error());
  }
  return text;
}

// A signature file as the manifest carries it, after a look at its shape: a path to the archive
// given by mistake is caught here rather than by every client.
Outcome<std::string> signature_value(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return Unexpected<Error>{std::move(text).error()};
  // The newline in the second search is needed: "untrusted comment: " itself contains "trusted
  // comment: " from its third character on, so without it the first line would satisfy both tests.
  // This looks at the shape only and does not check the signature against an archive.
  if (!text->starts_with("untrusted comment: ") ||
      text->find("\ntrusted comment: ") == std::string::npos) {
    return failure(path.string() + " is not a minisign signature file");
  }
  return lumenote::base64::encode(*text);
}

Outcome<std::pair<std::string, Entry>> platform_entry(std::string_view option) {
  // The first '=' ends the key and the last ',' starts the path, so the URL between them may
  // contain both characters. In "linux-x86_64=URL,app.sig" they are at 12 and 16, and substr(13,
  // 16 - 12 - 1) gives "URL".
  const std::size_t equals = option.find('=');
  const std::size_t comma = option.rfind(',');
  // A comma before the '=' means that none follows it, since comma is the last one. The length
  // computed below would then wrap around.
  if (equals == std::string_view::npos || comma == std::string_view::npos || comma < equals ||
      equals == 0) {
    return usage_error("--platform must be KEY=URL,SIGNATURE-FILE: " + std::string(option));
  }
  const std::string key(option.substr(0, equals));
  auto url = https_url("--platform " + key, option.substr(equals + 1, comma - equals - 1));
  if (!url) return Unexpected<Error>{std::move(url).error()};
  auto signature = signature_value(std::string(option.substr(comma + 1)));
  if (!signature) return Unexpected<Error>{std::move(signature).error()};
  return std::pair(key, Entry{std::move(*url), std::move(*signature)});
}

// --- subcommands --------------------------------------------------------------------------------

Outcome<void> run_sign(std::span<char* const> argv) {
  auto args = parse_arguments(argv, {{"--key", "--trusted-comment", "--version", "--platform"}, {"--legacy"}, {}});
  if (!args) return Unexpected<Error>{std::move(args).error()};
  auto request = signing_request(*args);
  if (!request) return Unexpected<Error>{std::move(request).error()};
  auto archive = one_positional(*args, "archive");
  if (!archive) return Unexpected<Error>{std::move(archive).error()};
  auto signature = sign_archive(*request, *archive);
  if (!signature) return Unexpected<Error>{std::move(signature).error()};
  const fs::path sig_path = *archive + ".sig";
  if (auto written = write_text(sig_path, signature->file_text); !written) return written;
  // The message goes to stderr so that stdout holds nothing but the base64 value, which a script
  // can capture directly.
  std::cerr << "Signed " << *archive << " with key " << signature->key_id << "; wrote "
            << sig_path.string() << "\n";
  std::cout << lumenote::base64::encode(signature->file_text) << "\n";
  return {};
}

Outcome<void> run_manifest(std::span<char* const> argv) {
  auto args = parse_arguments(argv, {{"--version", "--notes", "--notes-file", "--pub-date", "--url",
                                      "--signature-file", "--platform"},
                                     {},
                                     {"--platform"}});
  if (!args) return Unexpected<Error>{std::move(args).error()};
  if (!args->positional.empty())
    return usage_error("unexpected argument " + args->positional.front());
  auto request = manifest_request(*args);
  if (!request) return Unexpected<Error>{std::move(request).error()};

  // Either of the two options selects the single form. If only one was given, the required() calls
  // below name the one that is missing.
  const bool single = args->has("--url") || args->has("--signature-file");
  const auto platform_options = args->values.find("--platform");
  // Equal truth values mean that both forms were given (true, true) or neither was (false, false).
  // Past this test exactly one holds, so platform_options is a valid iterator in the else branch.
  if (single == (platform_options != args->values.end())) {
    return usage_error("give either --url with --signature-file, or one or more --platform");
  }
  Entries entries;
  if (single) {
    auto url_text = required(*args, "--url");
    if (!url_text) return Unexpected<Error>{std::move(url_text).error()};
    auto sig_path = required(*args, "--signature-file");
    if (!sig_path) return Unexpected<Error>{std::move(sig_path).error()};
    auto url = https_url("--url", *url_text);
    if (!url) return Unexpected<Error>{std::move(url).error()};
    auto signature = signature_value(*sig_path);
    if (!signature) return Unexpected<Error>{std::move(signature).error()};
    entries = Entry{std::move(*url), std::move(*signature)};
  } else {
    std::map<std::string, Entry> platforms;
    for (const auto& option : platform_options->second) {
      auto entry = platform_entry(option);
      if (!entry) return Unexpected<Error>{std::move(entry).error()};
      // emplace leaves the map unchanged when the key exists and reports that in second. The
      // message uses option because entry has been moved from.
      if (!platforms.emplace(std::move(*entry)).second) {
        return usage_error("--platform: the same key is given twice: " + option);
      }
    }
    entries = std::move(platforms);
  }
  auto text = manifest_text(*request, entries);
  if (!text) return Unexpected<Error>{std::move(text).error()};
  std::cout << *text;
  return {};
}

// "linux-x86_64-portable" and "linux-x86_64" both name latest-linux-x86_64.json, the file that
// the updater's default endpoint (latest-{{target}}-{{arch}}.json) asks for.
Outcome<std::string> manifest_file_name(std::string_view platform_key) {
  // For "linux-x86_64-portable" the dashes are at 5 and 12, so the arch is substr(6, 6), "x86_64".
  // For "linux-x86_64" second is npos, the length is far too large, and substr cuts it at the end
  // of the text. What follows the second dash does not affect the name.
  const std::size_t first = platform_key.find('-');
  const std::size_t second =
      first == std::string_view::npos ? std::string_view::npos : platform_key.find('-', first + 1);
  const std::string_view os = platform_key.substr(0, first);
  const std::string_view arch = first == std::string_view::npos
                                    ? std::string_view()
                                    : platform_key.substr(first + 1, second - first - 1);
  // "linux" alone has no arch and is refused. A slash is refused because the parts go into a file
  // name, where it would point to another directory.
  if (os.empty() || arch.empty() || platform_key.find('/') != std::string_view::npos) {
    return usage_error("--platform must look like OS-ARCH or OS-ARCH-BUNDLE: " +
                       std::string(platform_key));
  }
  return "latest-" + std::string(os) + "-" + std::string(arch) + ".json";
}

// The platform key of an archive published without --platform: by its kind, for this machine.
std::string default_platform_key(const fs::path& archive) {
  const updater::UpdaterPlatform platform = updater::this_platform();
  // extension() returns the last suffix only, so "app.tar.gz" gives ".gz" and falls to the other
  // case. The comparison is case-sensitive.
  const bool deb = archive.extension() == ".deb";
  return platform.os + "-" + platform.arch + "-" + (deb ? "deb" : platform.bundle_type);
}

// Works in three phases: check all arguments and names, sign all archives in memory, then write. A
// bad name or a failed signature of the second archive therefore ends the command before the first
// .sig file is written.
Outcome<void> run_publish(std::span<char* const> argv) {
  auto args = parse_arguments(argv, {{"--key", "--version", "--base-url", "--platform", "--notes",
                                      "--notes-file", "--pub-date", "--trusted-comment"},
                                     {"--legacy"},
                                     {}});
  if (!args) return Unexpected<Error>{std::move(args).error()};
  auto signing = signing_request(*args);
  if (!signing) return Unexpected<Error>{std::move(signing).error()};
  auto request = manifest_request(*args);
  if (!request) return Unexpected<Error>{std::move(request).error()};
  if (args->positional.empty()) return usage_error("expected one or more archives, got 0");
  // One given key cannot serve several archives, as the manifest has one entry per key.
  if (args->has("--platform") && args->positional.size() != 1) {
    return usage_error("--platform names the key of a single archive");
  }
  auto base = required(*args, "--base-url");
  if (!base) return Unexpected<Error>{std::move(base).error()};
  while (base->ends_with('/')) base->pop_back();

  // One checked archive, kept in command-line order. The signing loop and the closing messages
  // both follow this order.
  struct Published {
    fs::path archive;
    std::string key;
    std::string url;
  };
  std::vector<Published> published;
  std::optional<std::string> manifest_name;
  for (const auto& text : args->positional) {
    const fs::path archive = text;
    // Only the last path component goes into the URL, so dist/app.tar.gz is expected at the base
    // URL plus /app.tar.gz. A path ending in a slash has an empty file name and is refused.
    const std::string archive_name = archive.filename().string();
    if (archive_name.empty()) return usage_error("the archive must be a file: " + text);
    auto url = https_url("--base-url", *base + "/" + archive_name);
    if (!url) return Unexpected<Error>{std::move(url).error()};
    const std::string key = args->value("--platform").value_or(default_platform_key(archive));
    auto name = manifest_file_name(key);
    if (!name) return Unexpected<Error>{std::move(name).error()};
    // The archives share one manifest, so their keys must agree in OS and arch: linux-x86_64-deb
    // and linux-x86_64-portable both give latest-linux-x86_64.json. An archive for another arch
    // needs a run of its own.
    if (manifest_name && *name != *manifest_name) {
      return usage_error("the archives belong in different manifests (" + *manifest_name + ", " + *name + ")");
    }
    manifest_name = *name;
    // Two .tar.gz archives get the same default key and stop here. This also ensures that the
    // entries.emplace below never drops an entry.
    if (std::any_of(published.begin(), published.end(), [&](const Published& p) { return p.key == key; })) {
      return usage_error("two archives for the platform " + key);
    }
    // A warning only, because archive names are free to choose. It is meant to catch last
    // release's archive being signed as the new version.
    if (archive_name.find(request->version) == std::string::npos) {
      std::cerr << "warning: the archive's name does not contain the version " << request->version << "\n";
    }
    published.push_back({archive, key, *url});
  }

  std::map<std::string, Entry> entries;
  std::vector<std::pair<fs::path, Signed>> signatures;
  for (const auto& item : published) {
    // A copy per archive, so that one archive's platform does not carry over to the next. The
    // version comes from the manifest request, which keeps the signed field and the manifest in
    // agreement.
    SigningRequest tied = *signing;
    tied.version = request->version;
    tied.platform = item.key;
    auto signature = sign_archive(tied, item.archive);
    if (!signature) return Unexpected<Error>{std::move(signature).error()};
    // Encoded before the next line moves the Signed object away.
    entries.emplace(item.key, Entry{item.url, lumenote::base64::encode(signature->file_text)});
    // Appended once per published item, so signatures[i] belongs to published[i]; the messages at
    // the end index both with the same i.
    signatures.emplace_back(fs::path(item.archive).concat(".sig"), std::move(*signature));
  }
  auto manifest = manifest_text(*request, entries);
  if (!manifest) return Unexpected<Error>{std::move(manifest).error()};

  // The directory of the first archive decides. For a bare file name parent_path() is empty and
  // the manifest lands in the current directory. manifest_name is set here, since at least one
  // archive went through the loop.
  const fs::path manifest_path = published.front().archive.parent_path() / *manifest_name;
  for (const auto& [sig_path, signature] : signatures) {
    if (auto written = write_text(sig_path, signature.file_text); !written) return written;
  }
  // Written after the signatures, so a failed .sig write does not leave a new manifest that refers
  // to it.
  if (auto written = write_text(manifest_path, *manifest); !written) return written;
  for (std::size_t i = 0; i < published.size(); ++i) {
    std::cout << "Signed " << published[i].archive.string() << " with key " << signatures[i].second.key_id
              << " as " << request->version << " for " << published[i].key << "\n"
              << "Wrote " << signatures[i].first.string() << "\n";
  }
  std::cout << "Wrote " << manifest_path.string() << "\n";
  // The archives are listed before the manifest on purpose: once clients can fetch the manifest,
  // the URLs in it have to work.
  for (const auto& item : published) {
    std::cout << "Upload " << item.archive.filename().string() << " so that it is served at " << item.url << ",\n";
  }
  std::cout << "then " << *manifest_name << " where the updater's endpoint points.\n";
  return {};
}

// Verifies the signature over the file first, then checks the release it names. The fields are
// taken from the verified trusted comment, not from the raw signature text.
Outcome<void> run_verify(std::span<char* const> argv) {
  auto args = parse_arguments(argv, {{"--pubkey", "--signature", "--version", "--platform"}, {}, {}});
  if (!args) return Unexpected<Error>{std::move(args).error()};
  auto pubkey_path = required(*args, "--pubkey");
  if (!pubkey_path) return Unexpected<Error>{std::move(pubkey_path).error()};
  auto sig_path = required(*args, "--signature");
  if (!sig_path) return Unexpected<Error>{std::move(sig_path).error()};
  auto file = one_positional(*args, "file");
  if (!file) return Unexpected<Error>{std::move(file).error()};

  auto pubkey = read_text(*pubkey_path);
  if (!pubkey) return Unexpected<Error>{std::move(pubkey).error()};
  auto signature = read_text(*sig_path);
  if (!signature) return Unexpected<Error>{std::move(signature).error()};
  auto data = read_bytes(*file);
  if (!data) return Unexpected<Error>{std::move(data).error()};
  // The same inputs the updater gets: base64 of the files' texts, as the build setting and the
  // manifest carry them.
  const auto verified = updater::verify_minisign(lumenote::base64::encode(*pubkey),
                                                 lumenote::base64::encode(*signature), *data);
  if (!verified) return failure(verified.error());
  // Clients install only an archive whose signature names its release; without --version or
  // --platform the signed ones are taken as given.
  const auto fields = updater::read_signed_fields(*verified);
  // An option wins over the signed field, so --version 1.2.3 is compared with what was signed.
  // Without the option the signed value is compared with itself. If neither exists an empty string
  // is passed, and check_signed_release decides.
  const updater::ReleaseIdentity release{args->value("--version").value_or(fields.version.value_or("")),
                                         {args->value("--platform").value_or(fields.platform.value_or(""))}};
  if (auto bound = updater::check_signed_release(*verified, release); !bound) return failure(bound.error());
  std::cout << "Signature verified\n";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char* const> all(argv, static_cast<std::size_t>(argc));
  // The first element is the program name, so fewer than two means that no command was given. The
  // usage text goes to stderr here, as an error, but to stdout when help is asked for. The test
  // also ensures that subspan(2) below is within range.
  if (all.size() < 2) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  const std::string_view command = all[1];
  if (command == "help" || command == "--help" || command == "-h") {
    std::cout << kUsage;
    return kExitOk;
  }
  const auto rest = all.subspan(2);
  // Each branch below assigns it, the unknown command included, so the reporting code after the
  // chain is the same for all of them.
  Outcome<void> outcome;
  if (command == "sign") {
    outcome = run_sign(rest);
  } else if (command == "manifest") {
    outcome = run_manifest(rest);
  } else if (command == "publish") {
    outcome = run_publish(rest);
  } else if (command == "verify") {
    outcome = run_verify(rest);
  } else {
    outcome = usage_error("unknown command " + std::string(command));
  }
  if (outcome) return kExitOk;
  std::cerr << "lumenote-release " << command << ": " << outcome.error().message << "\n";
  // A failed operation is not a matter of syntax, so only bad usage gets the pointer to the help
  // text.
  if (outcome.error().exit_code == kExitUsage)
    std::cerr << "Run `lumenote-release help` for usage.\n";
  return outcome.error().exit_code;
}
