// note-extract: runs the note command's code outside the client, to check real share texts
// and saved pages. Prints exactly what the page would be given: the result JSON, or the
// message, so a script can compare the output byte for byte.

#include <cstddef>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/notes/note_fetch.h"
#include "core/notes/note_page.h"
#include "core/notes/share_link.h"
#include "core/url/url.h"

namespace {

namespace notes = lumenote::notes;
namespace url = lumenote::url;

// Kept apart from kDetails because trouble() prints it alone after a usage mistake, while --help
// prints the two together.
constexpr std::string_view kSynopsis =
    "usage: note-extract [--link-only] < share-text\n"
    "       note-extract --page FILE --source URL\n"
    "       note-extract --help\n";
constexpr std::string_view kDetails =
    "\n"
    "Reads all of standard input as the pasted share text and runs the note command on it,\n"
    "over the network, as the client does.\n"
    "  --link-only         stop after finding and checking the link (no network) and print\n"
    "                      the address that would be requested\n"
    "  --page FILE         read a saved page (its bytes, decoded as the fetch decodes them) as\n"
    "  --source URL        if it had been fetched from URL, final-address checks included\n"
    "\n"
    "Output: on success the result (JSON, or the address with --link-only) on standard output\n"
    "and exit status 0; on failure the message for the user alone on standard output and exit\n"
    "status 1. Either is followed by one newline. Bad usage, or input that cannot be read: a\n"
    "note on standard error and exit status 2.\n";

// Differs from the 1 that print_outcome() returns, so a script can tell a refused note from a run
// that could not start or finish.
constexpr int kTrouble = 2;

// Once read_options() succeeds, page_file and source are both set or both empty, and link_only is
// never set along with them. run() relies on this when it dereferences source after testing
// page_file alone.
struct Options {
  bool help = false;
  bool link_only = false;
  std::optional<std::string> page_file;
  std::optional<std::string> source;
};

// The value after --page or --source is taken as it stands, even if it begins with dashes, and a
// repeated option replaces the earlier value. --help does not end the loop, so a bad argument
// after it still fails.
lumenote::Result<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      options.help = true;
    } else if (arg == "--link-only") {
      options.link_only = true;
    } else if ((arg == "--page" || arg == "--source") && i + 1 < argc) {
      (arg == "--page" ? options.page_file : options.source) = argv[++i];
    } else {
      // A --page or --source with nothing after it also lands here: with argc 2 and i 1, i + 1 <
      // argc is false, so the message names the option itself.
      return lumenote::fail("unexpected argument: " + std::string(arg));
    }
  }
  if (options.page_file.has_value() != options.source.has_value()) {
    return lumenote::fail("--page and --source go together");
  }
  if (options.page_file && options.link_only) {
    return lumenote::fail("--link-only reads a share text, not a page");
  }
  return options;
}

// Empty input gives an empty string; nullopt means a read error.
std::optional<std::string> read_all(std::FILE* in) {
  std::string bytes;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, got);
  // fread returns 0 both at the end of input and on an error, so only ferror tells a complete read
  // from one cut short.
  if (std::ferror(in) != 0) return std::nullopt;
  return bytes;
}

// Binary mode keeps the page's bytes unchanged on platforms that translate line endings. The
// unique_ptr closes the file on each path and skips fclose when fopen gave null.
std::optional<std::string> read_file(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  return file ? read_all(file.get()) : std::nullopt;
}

// What the fetch does once a page has arrived from `source`.
lumenote::Result<std::string> extract_from_page(const url::Url& source, std::string page) {
  // Checked before the page is read, so a refused address decides the message whatever the page
  // holds.
  if (auto final = notes::check_final_address(source); !final) return lumenote::fail(final.error());
  auto note = notes::read_note_page(source.href(), std::move(page));
  if (!note) return lumenote::fail(std::move(note).error());
  return lumenote::json::to_json(*note);
}

int print_outcome(const lumenote::Result<std::string>& outcome) {
  std::cout << (outcome ? *outcome : outcome.error()) << '\n' << std::flush;
  return outcome ? 0 : 1;
}

// Writes to standard error only, leaving standard output free for outcomes. Callers ask for the
// synopsis when the arguments are at fault, not when reading fails.
int trouble(std::string_view what, bool with_synopsis = false) {
  std::cerr << "note-extract: " << what << '\n' << (with_synopsis ? kSynopsis : "");
  return kTrouble;
}

// Help is answered before any input is touched, and page mode returns before standard input would
// be read, so neither waits on a terminal.
int run(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) return trouble(options.error(), true);
  if (options->help) {
    std::cout << kSynopsis << kDetails;
    return 0;
  }

  if (options->page_file) {
    const auto source = url::parse(*options->source);
    if (!source) return trouble("--source is not a URL: " + *options->source, true);
    const auto page = read_file(*options->page_file);
    if (!page) return trouble("cannot read " + *options->page_file);
    return print_outcome(extract_from_page(*source, *page));
  }

  const auto share_text = read_all(stdin);
  if (!share_text) return trouble("cannot read standard input");
  if (options->link_only) {
    auto link = notes::accept_note_link(*share_text);
    // The error is wrapped again because the link's result holds a different type from the string
    // result print_outcome() takes.
    if (!link) return print_outcome(lumenote::fail(std::move(link).error()));
    return print_outcome(std::string(link->href()));
  }
  // The bridge's own command body, so the JSON is the very text a page call resolves with.
  return print_outcome(notes::public_note_extractor()->extract(*share_text));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {  // out of memory, in practice
    return trouble(error.what());
  }
}
