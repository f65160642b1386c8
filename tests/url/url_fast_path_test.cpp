// parse() takes common absolute http(s) addresses in one pass and leaves everything else to the
// state machine. The two must agree on every input, byte for byte: these tests run both over the
// WPT data and over variants of realistic addresses built around the places where the shortcut
// has to decline or rewrite (case, ports, dots, escapes, separators, stripped bytes, non-ASCII,
// numeric hosts, punycode labels, credentials).

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/url/url.h"
#include "core/url/url_internal.h"
#include "url/wpt_json.h"

namespace {

namespace url = lumenote::url;
using nlohmann::json;

// Bytes in failure messages: JSON form, ill-formed UTF-8 shown as U+FFFD.
std::string shown(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
}

// Every observable part of a parse result, in one string, so one comparison shows all of it.
std::string describe(const std::optional<url::Url>& parsed) {
  if (!parsed) return "failure";
  std::ostringstream out;
  out << "href=" << shown(parsed->href()) << " protocol=" << shown(parsed->protocol())
      << " username=" << shown(parsed->username()) << " password=" << shown(parsed->password())
      << " host=" << shown(parsed->host()) << " hostname=" << shown(parsed->hostname())
      << " port=" << shown(parsed->port()) << " port_number="
      << (parsed->port_number() ? std::to_string(*parsed->port_number()) : "none")
      << " pathname=" << shown(parsed->pathname()) << " search=" << shown(parsed->search())
      << " hash=" << shown(parsed->hash()) << " host_kind=" << static_cast<int>(parsed->host_kind())
      << " special=" << parsed->is_special() << " opaque_path=" << parsed->has_opaque_path()
      << " origin=" << shown(parsed->origin());
  return out.str();
}

struct Agreement {
  int inputs = 0;
  int taken_by_fast_path = 0;

  ~Agreement() {
    std::cout << "[ shortcut ] " << taken_by_fast_path << " of " << inputs
              << " inputs taken by the one-pass shortcut\n";
  }
};

// parse() against the state machine alone, and the shortcut alone whenever it accepts.
void expect_agreement(const std::string& input, const url::Url* base, Agreement& agreement) {
  const std::string full = describe(url::detail::parse_without_fast_path(input, base));
  ++agreement.inputs;
  EXPECT_EQ(describe(url::parse(input, base)), full)
      << "input " << shown(input) << " base " << (base ? shown(base->href()) : "null");
  const std::optional<url::Url> fast = url::detail::parse_fast_path_only(input);
  if (fast) {
    ++agreement.taken_by_fast_path;
    EXPECT_EQ(describe(fast), base ? describe(url::detail::parse_without_fast_path(input)) : full)
        << "fast path alone, input " << shown(input);
  }
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path, std::ios::binary);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string wpt_string(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

TEST(UrlFastPath, AgreesWithStateMachineOnWptInputs) {
  Agreement agreement;
  for (const json& row : url::testing::load_wpt_json("urltestdata.json")) {
    if (!row.is_object()) continue;
    const std::string input = wpt_string(row["input"]);
    expect_agreement(input, nullptr, agreement);
    if (row["base"].is_string()) {
      const std::optional<url::Url> base = url::parse(wpt_string(row["base"]));
      if (base) expect_agreement(input, &*base, agreement);
    }
  }
  // The host lists, the way their URL check uses them, and the percent-encoding list in the
  // query and the fragment.
  for (const std::string_view name : {"IdnaTestV2.json", "IdnaTestV2-2023-01.json", "toascii.json",
                                      "toascii-2023-01.json"}) {
    const json rows = url::testing::load_wpt_json(name);
    ASSERT_TRUE(rows.is_array()) << name;
    for (const json& row : rows) {
      if (!row.is_object() || !row["input"].is_string()) continue;
      const std::string host = wpt_string(row["input"]);
      expect_agreement("https://" + host + "/x", nullptr, agreement);
      expect_agreement("http://" + host + ":8080/a?b#c", nullptr, agreement);
    }
  }
  for (const json& row : url::testing::load_wpt_json("percent-encoding.json")) {
    if (!row.is_object()) continue;
    const std::string text = wpt_string(row["input"]);
    expect_agreement("https://doesnotmatter.invalid/?" + text + "#" + text, nullptr, agreement);
    expect_agreement("https://doesnotmatter.invalid/" + text, nullptr, agreement);
  }
  EXPECT_GT(agreement.inputs, 10000);
  EXPECT_GT(agreement.taken_by_fast_path, 3000);
}

// Addresses picked by hand at the shortcut's edges: case, default and odd ports, dot segments,
// numeric hosts, escapes in the host, non-ASCII, stripped bytes, IPv6.
TEST(UrlFastPath, AgreesWithStateMachineOnHandPickedInputs) {
  // clang-format off
  const std::vector<std::string> inputs = {
      "https://EXAMPLE.com", "http://a.b:8080?x#y", "https://h:443/", "https://h:0443/",
      "https://h/a/./b/%2e%2E/c", "https://h/.hidden/..x", "wss://1.2.3.4/", "https://1.2.3/",
      "ftp://h:21", "https://h/a?b'c", "http://h/#`", "https://h./", "https://h..a/",
      "https://255.255.255.255/", "https://256.1.1.1/", "https://01.2.3.4/", "https://1.2.3.4./",
      "https://0x7f.0.0.1/", "https://1.2.3.4.5/", "https://b\u00fccher.de:8080/p?q#f",
      "https://B\u00dcCHER.de/a b", "https://%65xample.com/", "https://ex%41mple.com/",
      "https://\u4f8b\u3048.jp:443", "https://\xff/", "https://a\u00adb/", "https://h/p\t?q",
      "https://h/p?q \n", "https://h/p?q#f ", "https://\u00e9/\\x", "https://u@h/",
      "https://h:99999/", "https://h:1x/", "https://h:/", "https://h?x", "https://h#x",
      "https://h\\x", "HTTPS://h/", "https:h/", "https:///h/", "https://[::1]/",
      "https://[0:0::1]:8080/x", "https://[::1]x/", "https://[::1/", "https://[::1]@h/",
      "https://[::\t1]/", "https://[v1.x]/", "https://[::1]:443?q"};
  // clang-format on
  Agreement agreement;
  for (const std::string& input : inputs) expect_agreement(input, nullptr, agreement);
  EXPECT_GT(agreement.taken_by_fast_path, 0);
}

// The realistic benchmark list, each address as it is and with every interesting byte (or short
// text) put at every position of a few of them, and some random edits of all of them.
const std::vector<std::string>& realistic_urls() {
  static const std::vector<std::string> urls =
      read_lines(std::string(LUMENOTE_TEST_DATA_DIR) + "/../../bench/data/realistic_urls.txt");
  return urls;
}

// What the shortcut must notice: separators and delimiters, bytes it escapes or strips, dots
// and escapes that may form dot segments, non-ASCII (well- and ill-formed), and the bytes of
// hosts that change meaning (numbers, "xn--", credentials).
const std::vector<std::string>& interesting_texts() {
  static const std::vector<std::string> texts = {
      "A", "Z", "a", "0", "9", "-", "_", ".", "..", "%", "%2e", "%2E", "%2e%2E", "%41", "%zz",
      "%00", "/", "//", "\\", "?", "#", "@", ":", ":80", ":443", ":8080", ":0", ":065535",
      ":65536", ";", "=", "&", "+", ",", "!", "$", "'", "(", "*", "~", "|", "^", "`", "{", "}",
      "[", "]", "<", ">", "\"", " ", "\t", "\n", "\r", std::string(1, '\0'), "\x1f", "\x7f",
      "\xc3\xa9", "\xc3", "\xff", "\xed\xa0\x80", "\xe2\x80\x8b", "\xc2\xad", "\xef\xbc\x8e",
      "\xe3\x80\x82", "xn--", "xn--bcher-kva", "XN--A", "1.2.3.4", "0x7f.1", "1.", "256",
      "user@", "u:p@", ":p@", "u:@", "a@b@", "/./", "/../", "/.", "/..", "/%2e/", "/.%2E/"};
  return texts;
}

TEST(UrlFastPath, AgreesWithStateMachineOnRealisticVariants) {
  ASSERT_FALSE(realistic_urls().empty());
  Agreement agreement;
  for (const std::string& input : realistic_urls()) expect_agreement(input, nullptr, agreement);

  // Every interesting text at every position of a few addresses of different shapes.
  const std::vector<std::string> shapes = {
      "https://app.example.com:8443/notes/v2/list.json?q=a%20b&page=2#top",
      "http://UPDATES.Example.COM/a/b/",
      "https://192.168.1.20/x?y",
      "https://user:secret@files.example.com/f",
      "https://[::1]:443/p#f",
      "https://a.b/",
  };
  for (const std::string& shape : shapes) {
    for (std::size_t at = 0; at <= shape.size(); ++at) {
      for (const std::string& text : interesting_texts()) {
        std::string inserted = shape;
        inserted.insert(at, text);
        expect_agreement(inserted, nullptr, agreement);
        if (at < shape.size()) {
          std::string replaced = shape;
          replaced.replace(at, 1, text);
          expect_agreement(replaced, nullptr, agreement);
        }
      }
    }
  }

  // Random edits of the whole list: up to three insertions, replacements or case changes each.
  std::mt19937 random(20240611);
  const auto pick = [&](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  };
  for (int round = 0; round < 4; ++round) {
    for (const std::string& original : realistic_urls()) {
      std::string edited = original;
      const std::size_t edits = 1 + pick(3);
      for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = pick(edited.size() + 1);
        const std::string& text = interesting_texts()[pick(interesting_texts().size())];
        switch (pick(3)) {
          case 0:
            edited.insert(at, text);
            break;
          case 1:
            if (at < edited.size()) edited.replace(at, 1, text);
            break;
          default:
            for (std::size_t k = at; k < edited.size() && k < at + 8; ++k) {
              if (edited[k] >= 'a' && edited[k] <= 'z') edited[k] = static_cast<char>(edited[k] - 32);
            }
            break;
        }
      }
      expect_agreement(edited, nullptr, agreement);
    }
  }
  // The shortcut must still see most of what it is for, or the comparison proves little.
  EXPECT_GT(agreement.taken_by_fast_path, agreement.inputs / 3) << agreement.inputs;
}

// The shortcut never looks at the base: an absolute address means the same against any base.
TEST(UrlFastPath, AgreesWithStateMachineAgainstBases) {
  const std::vector<std::string> bases = {"https://base.example/dir/file?q#f",
                                          "http://base.example:8080/", "file:///C:/dir/x",
                                          "sc://opaque/p", "mailto:someone@example.com"};
  Agreement agreement;
  for (const std::string& base_text : bases) {
    const std::optional<url::Url> base = url::parse(base_text);
    ASSERT_TRUE(base.has_value()) << base_text;
    for (std::size_t i = 0; i < realistic_urls().size(); i += 7) {
      expect_agreement(realistic_urls()[i], &*base, agreement);
    }
    for (const std::string& text : interesting_texts()) {
      expect_agreement("https://h.example" + text + "/p", &*base, agreement);
      expect_agreement("https:" + text + "//h.example/p", &*base, agreement);
    }
  }
  EXPECT_GT(agreement.taken_by_fast_path, 0);
}

// Shapes the shortcut takes whole, so that a change that makes it decline them shows up here
// rather than only as a slower benchmark.
TEST(UrlFastPath, TakesCommonShapes) {
  const std::vector<std::string> taken = {
      "https://app.example.com/notes/42?view=list#top",
      "http://Example.COM:8080/",
      "https://example.com:443/x",
      "https://example.com",
      "https://127.0.0.1/",
      "https://user:secret@files.example.com/f",
      "https://cdn.example.net/app.js?v=1&x=%20y",
      "https://b\xc3\xbc" "cher.example/",
      "https://[::1]:8443/",
      "https://h.example/caf\xc3\xa9 menu",
      "https://h.example/a/../b",
      "https://h.example/?q=caf\xc3\xa9 cr\xc3\xa8me",
      "wss://h.example/socket",
  };
  for (const std::string& input : taken) {
    EXPECT_TRUE(url::detail::parse_fast_path_only(input).has_value()) << shown(input);
  }
}

}  // namespace
