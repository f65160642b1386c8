// Targeted URL parser cases that the WPT data does not cover: ill-formed UTF-8, ports, very long
// inputs, the typed getters, strict domain to ASCII and the percent-encode sets.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/url/host.h"
#include "core/url/percent_encode.h"
#include "core/url/url.h"
#include "url/forbidden_domain.h"

namespace {

namespace url = lumenote::url;
using nlohmann::json;

// Bytes in failure messages: JSON form, ill-formed UTF-8 shown as U+FFFD.
std::string shown(std::string_view text) {
  // The arguments ask for a single line with non-ASCII characters escaped. The replace handler
  // matters because dump() throws on ill-formed UTF-8 by default, which would end the test instead
  // of describing the failure.
  return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
}

// One parse and its expected serialization. An empty base means the input is parsed on its own.
struct HrefCase {
  std::string_view input;
  std::optional<std::string_view> base;
  std::optional<std::string_view> href;  // nullopt: must fail
};

void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const HrefCase& c : cases) {
    std::optional<url::Url> base;
    if (c.base) {
      base = url::parse(*c.base);
      // ASSERT_TRUE returns from this helper only, which is why the helper returns void. The
      // remaining cases of the table are skipped, but the calling test is not stopped by it.
      ASSERT_TRUE(base.has_value()) << "base " << shown(*c.base);
    }
    const std::optional<url::Url> parsed = url::parse(c.input, base ? &*base : nullptr);
    const std::string context =
        "input " + shown(c.input) + " base " + (c.base ? shown(*c.base) : "null");
    if (!c.href) {
      // The streamed part is evaluated only when the expectation fails, that is when parsed holds
      // a URL, so the dereference is never reached with an empty result.
      EXPECT_FALSE(parsed.has_value()) << context << " parses as " << shown(parsed->href());
    } else if (!parsed) {
      ADD_FAILURE() << context << " fails, want " << shown(*c.href);
    } else {
      EXPECT_EQ(parsed->href(), *c.href) << context;
    }
  }
}

// A decoder replaces each maximal ill-formed subpart with one U+FFFD; the parser percent-encodes
// that replacement wherever the component is percent-encoded.
TEST(UrlParse, IllFormedUtf8) {
  // How many U+FFFD appear depends on how far a sequence was valid. E2 82 is a good start cut
  // short and gives one; in ED A0 80 the second byte may not follow ED, so each byte gives its
  // own, three in all; F4 90 80 80 lies above U+10FFFF and gives four. In an https host the
  // replacement character makes the parse fail, also when it comes from percent-decoding, while
  // the opaque host of "sc:" just encodes it.
  expect_hrefs({
      {"https://h/\xff", {}, "https://h/%EF%BF%BD"},
      {"https://h/a\xe2\x82", {}, "https://h/a%EF%BF%BD"},
      {"https://h/\xe2\x82\xe2\x82\xac", {}, "https://h/%EF%BF%BD%E2%82%AC"},
      {"https://h/\xed\xa0\x80", {}, "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://h/\xc0\xaf", {}, "https://h/%EF%BF%BD%EF%BF%BD"},
      {"https://h/\xf4\x90\x80\x80", {}, "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://h/\xf0\x9f\x98", {}, "https://h/%EF%BF%BD"},
      {"https://h/?\x80#\x80", {}, "https://h/?%EF%BF%BD#%EF%BF%BD"},
      {"https://u\xfe:p\xfe@h/", {}, "https://u%EF%BF%BD:p%EF%BF%BD@h/"},
      {"sc:\xff", {}, "sc:%EF%BF%BD"},
      {"sc://\xff/", {}, "sc://%EF%BF%BD/"},
      {"https://\xff/", {}, std::nullopt},
      {"https://a%FF/", {}, std::nullopt},
      {"https://a%ED%A0%80/", {}, std::nullopt},
      {"\xff", "https://h/a/b", "https://h/a/%EF%BF%BD"},
  });
}

TEST(UrlParse, Ports) {
  // The limit applies to the value and not to the digit count: 0000000000000000443 is 443, while
  // 99999999999999999999 would overflow even 64 bits and must fail without wrapping. A port equal
  // to the scheme's default is dropped after conversion, so "080" vanishes for http, but 80 stays
  // for https. Port 0 is a real port and is kept, and a file URL may not have one.
  expect_hrefs({
      {"http://h:65535/", {}, "http://h:65535/"},
      {"http://h:65536/", {}, std::nullopt},
      {"http://h:99999999999999999999/", {}, std::nullopt},
      {"http://h:0/", {}, "http://h:0/"},
      {"http://h:080/", {}, "http://h/"},
      {"https://h:0000000000000000443/", {}, "https://h/"},
      {"https://h:80/", {}, "https://h:80/"},
      {"ws://h:80/", {}, "ws://h/"},
      {"wss://h:443/", {}, "wss://h/"},
      {"ftp://h:21/", {}, "ftp://h/"},
      {"sc://h:0/", {}, "sc://h:0/"},
      {"sc://h:/", {}, "sc://h/"},
      {"http://h:+1/", {}, std::nullopt},
      {"http://h:1 /", {}, std::nullopt},
      {"http://h:1x", {}, std::nullopt},
      {"http://[::1]:8080", {}, "http://[::1]:8080/"},
      {"file://h:80/", {}, std::nullopt},
  });
}

TEST(UrlParse, LongInputs) {
  const std::string long_path(1 << 20, 'a');
  const std::optional<url::Url> path = url::parse("https://h/" + long_path);
  ASSERT_TRUE(path.has_value());
  // The extra character is the leading slash.
  EXPECT_EQ(path->pathname().size(), long_path.size() + 1);

  // Lengths are only checked by strict domain to ASCII.
  const std::string long_label(100000, 'a');
  const std::optional<url::Url> host = url::parse("https://" + long_label + ".com/");
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->hostname(), long_label + ".com");

  std::string dots = "https://h/a";
  // The first ".." removes "a" and the other 99999 find nothing left to remove, so the path has to
  // stay at the root.
  for (int i = 0; i < 100000; ++i) dots += "/..";
  const std::optional<url::Url> up = url::parse(dots);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->href(), "https://h/");

  std::string escapes = "https://h/?";
  // Each round adds an ill-formed byte, encoded as %EF%BF%BD (9 characters), and a space, encoded
  // as %20 (3 characters).
  for (int i = 0; i < 100000; ++i) escapes += "\xff ";
  // The final "x" keeps the last space inside the input, since the parser strips trailing spaces.
  const std::optional<url::Url> query = url::parse(escapes + "x");
  ASSERT_TRUE(query.has_value());
  // One for "?", 12 for each of the 100000 rounds and one for "x", 1200002 in all.
  EXPECT_EQ(query->search().size(), 1 + 100000 * 12U + 1);
}

// A Url keeps a short href inside itself and a long one on the heap; copies and moves of
// either kind, into a Url of either kind, must read the same.
TEST(UrlParse, CopiesAndMovesKeepTheHref) {
  const auto address = [](std::size_t length, std::string_view tail) {
    // "https://h/" and a path of 'p's, `tail` at the end, `length` bytes in all.
    std::string text = "https://h/";
    text.append(length - text.size() - tail.size(), 'p');
    return text.append(tail);
  };
  const std::size_t limit = url::detail::UrlText::kInline;
  std::vector<std::string> inputs;
  for (const std::size_t length : {std::size_t{16}, limit - 1, limit, limit + 1, 3 * limit}) {
    inputs.push_back(address(length, "?q#f"));   // copied as it is
    inputs.push_back(address(length, "?q #f"));  // with an escape written after it
  }
  inputs.push_back("HTTPS://h/" + std::string(2 * limit, 'p'));  // through the state machine
  const auto same = [](const url::Url& a, const url::Url& b, const std::string& context) {
    EXPECT_EQ(a.href(), b.href()) << context;
    EXPECT_EQ(a.hostname(), b.hostname()) << context;
    EXPECT_EQ(a.pathname(), b.pathname()) << context;
    EXPECT_EQ(a.search(), b.search()) << context;
    EXPECT_EQ(a.hash(), b.hash()) << context;
  };
  const std::optional<url::Url> short_one = url::parse("https://s/");
  const std::optional<url::Url> long_one = url::parse(address(4 * limit, ""));
  ASSERT_TRUE(short_one && long_one);
  for (const std::string& input : inputs) {
    const std::optional<url::Url> parsed = url::parse(input);
    ASSERT_TRUE(parsed.has_value()) << input;
    const std::string context = "input of " + std::to_string(input.size()) + " bytes";
    EXPECT_EQ(parsed->href().size(),
              input.size() + (input.find(' ') != std::string::npos ? 2 : 0))
        << context;
    const url::Url copy(*parsed);
    same(copy, *parsed, context + ", copied");
    for (const url::Url& other : {*short_one, *long_one}) {
      url::Url assigned = other;
      assigned = *parsed;
      same(assigned, *parsed, context + ", copied over " + std::string(other.href()));
      url::Url moved_over = other;
      url::Url source = *parsed;
      moved_over = std::move(source);
      same(moved_over, *parsed, context + ", moved over " + std::string(other.href()));
    }
    url::Url source = *parsed;
    const url::Url moved(std::move(source));
    same(moved, *parsed, context + ", moved");
    url::Url self = *parsed;
    const url::Url& alias = self;
    self = alias;
    same(self, *parsed, context + ", assigned to itself");
  }
}

// The port here is the numeric getter's value: nullopt when the URL has none or when it was the
// scheme's default and got dropped.
struct GetterCase {
  std::string_view input;
  url::HostKind host_kind;
  std::optional<std::uint16_t> port;
  bool special;
  bool opaque_path;
  std::string_view origin;
};

TEST(UrlParse, TypedGetters) {
  using url::HostKind;
  const GetterCase cases[] = {
      {"https://Example.COM:8443/x", HostKind::domain, 8443, true, false,
       "https://example.com:8443"},
      {"http://127.1:80/", HostKind::ipv4, std::nullopt, true, false, "http://127.0.0.1"},
      {"ws://[0:0::1]/", HostKind::ipv6, std::nullopt, true, false, "ws://[::1]"},
      {"file:///C:/x", HostKind::empty, std::nullopt, true, false, "null"},
      {"file://server/share", HostKind::domain, std::nullopt, true, false, "null"},
      {"sc://opaque.host:0/", HostKind::opaque, 0, false, false, "null"},
      {"sc:///x", HostKind::empty, std::nullopt, false, false, "null"},
      {"sc:/x", HostKind::none, std::nullopt, false, false, "null"},
      {"mailto:a@b", HostKind::none, std::nullopt, false, true, "null"},
      {"blob:https://a.example:444/uuid", HostKind::none, std::nullopt, false, true,
       "https://a.example:444"},
      {"blob:ftp://a.example/uuid", HostKind::none, std::nullopt, false, true, "null"},
      {"blob:blob:https://a.example/uuid", HostKind::none, std::nullopt, false, true, "null"},
      {"blob:not a url", HostKind::none, std::nullopt, false, true, "null"},
  };
  for (const GetterCase& c : cases) {
    const std::optional<url::Url> parsed = url::parse(c.input);
    ASSERT_TRUE(parsed.has_value()) << shown(c.input);
    EXPECT_EQ(parsed->host_kind(), c.host_kind) << shown(c.input);
    EXPECT_EQ(parsed->port_number(), c.port) << shown(c.input);
    EXPECT_EQ(parsed->is_special(), c.special) << shown(c.input);
    EXPECT_EQ(parsed->has_opaque_path(), c.opaque_path) << shown(c.input);
    EXPECT_EQ(parsed->origin(), c.origin) << shown(c.input);
  }
}

TEST(UrlParse, DefaultConstructedUrlIsEmpty) {
  // The getters have to work on an object that never went through parse(). The protocol is then
  // empty, without even a colon.
  const url::Url empty;
  EXPECT_EQ(empty.href(), "");
  EXPECT_EQ(empty.protocol(), "");
  EXPECT_EQ(empty.hostname(), "");
  EXPECT_EQ(empty.pathname(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  EXPECT_EQ(empty.origin(), "null");
}

// One conversion; an output of nullopt means it must fail.
struct DomainCase {
  std::string_view input;
  bool strict;
  std::optional<std::string_view> output;
};

TEST(UrlDomainToAscii, LenientAndStrict) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // The input is a host that has already been percent-decoded, so the "%" in "a%b" is a forbidden
  // character and not the start of an escape. The views of label63 and label64 stay valid because
  // both strings outlive the table.
  const DomainCase cases[] = {
      {"", false, std::nullopt},
      {"EXAMPLE.com", false, "example.com"},
      {"EXAMPLE.com", true, "example.com"},
      {"xn--a", false, "xn--a"},      // ASCII hosts are not punycode-checked...
      {"xn--a", true, std::nullopt},  // ...unless strict
      {"a_b", false, "a_b"},
      {"a_b", true, std::nullopt},  // UseSTD3ASCIIRules
      {label63, true, label63},
      {label64, true, std::nullopt},  // VerifyDnsLength
      {label64, false, label64},
      {"a..b", false, "a..b"},
      {"a..b", true, std::nullopt},
      {"b\u00fccher.de", false, "xn--bcher-kva.de"},
      {"B\u00dcCHER.de", true, "xn--bcher-kva.de"},
      {"a%b", false, std::nullopt},
      {"a b", false, std::nullopt},
      {"a\x7f", false, std::nullopt},
      {"\u00ad", false, std::nullopt},  // only an ignored code point: empty
      {"\xff", false, std::nullopt},
  };
  for (const DomainCase& c : cases) {
    const std::optional<std::string> actual = url::domain_to_ascii(c.input, c.strict);
    // The view is copied into a string so that both sides of the comparison have the same type.
    const std::optional<std::string> expected =
        c.output ? std::optional<std::string>(std::string(*c.output)) : std::nullopt;
    EXPECT_EQ(actual, expected) << shown(c.input) << (c.strict ? " strict" : "");
  }
}

// Domain to ASCII by ICU alone: what domain_to_ascii() must give whichever way it takes.
std::optional<std::string> icu_domain_to_ascii(std::string_view domain) {
  // ICU's answer can be empty or still hold a character such as a space that a URL host may not
  // have. Both become nullopt here, as domain_to_ascii() reports them.
  return url::testing::without_forbidden_domains(url::uts46_to_ascii(domain, false));
}

// Encodes one code point as UTF-8, six bits to each continuation byte: U+4F8B gives E4 BE 8B.
// Surrogates and values above U+10FFFF are not checked for, so the caller must not pass them; the
// ranges used below hold neither.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Common scripts skip ICU; every code point of those ranges and their neighbours, alone and in
// random mixed labels, must give what ICU gives.
TEST(UrlDomainToAscii, CommonScriptsAgreeWithIcu) {
  // Both ends are included. The bounds reach past the scripts on purpose, for example 0x4DFF just
  // before the ideographs that start at 0x4E00, because an error of one in a range check shows up
  // at such neighbours.
  const std::pair<char32_t, char32_t> ranges[] = {
      {0xA0, 0x100}, {0x3FF, 0x461}, {0x3040, 0x3098}, {0x30A0, 0x30FF}, {0x4DFF, 0xA001},
  };
  std::vector<char32_t> code_points;
  for (const auto& [first, last] : ranges) {
    for (char32_t c = first; c <= last; ++c) code_points.push_back(c);
  }
  for (const char32_t c : code_points) {
    // The ASCII letters on both sides keep the code point away from the start and end of its
    // label, where IDNA has rules of its own. The random labels below cover those positions.
    std::string domain = "a";
    domain += utf8(c);
    domain += "b.example";
    EXPECT_EQ(url::domain_to_ascii(domain), icu_domain_to_ascii(domain)) << shown(domain);
  }
  // The seed is fixed so that a failure can be repeated. The numbers are reduced with % because
  // the standard fixes the generator's output but not that of its distributions, which may differ
  // between libraries.
  std::mt19937 random(20240611);
  // The capital letter exercises lowercasing, and the hyphen can land at a label's start or end or
  // next to another one, where validity rules apply.
  const std::string ascii = "aZ09-";
  for (int round = 0; round < 3000; ++round) {
    std::string domain;
    // Gives one to three labels, each of one to ten characters.
    const int labels = 1 + static_cast<int>(random() % 3);
    for (int label = 0; label < labels; ++label) {
      if (label > 0) domain += '.';
      const int length = 1 + static_cast<int>(random() % 10);
      for (int k = 0; k < length; ++k) {
        // About one character in three is ASCII, so some labels come out purely ASCII. The rest
        // are drawn evenly from the list, where the last range has 20995 of 21376 entries, so
        // mixes of the smaller scripts are rare and need the many rounds.
        domain += random() % 3 == 0 ? std::string(1, ascii[random() % ascii.size()])
                                    : utf8(code_points[random() % code_points.size()]);
      }
    }
    // Many random domains are invalid. Both sides failing counts as agreement, so failures are
    // compared as strictly as results.
    EXPECT_EQ(url::domain_to_ascii(domain), icu_domain_to_ascii(domain)) << shown(domain);
  }
}

struct EncodeCase {
  url::EncodeSet set;
  std::string_view expected;
};

TEST(UrlPercentEncode, Sets) {
  // One input serves all the sets: the ASCII punctuation, then a control character, DEL and the
  // two UTF-8 bytes of an accented letter, which every set must encode.
  constexpr std::string_view kInput = " \"#$%&'()*+,/:;<=>?@[\\]^`{|}~\x01\x7f\xc3\xa9";
  // Neighbouring rows differ in few characters: special_query adds only the apostrophe to query,
  // and component adds "$", "%", "&", "+" and "," to userinfo. The sets that leave "%" alone do
  // not encode existing escapes twice, while component and form_urlencoded turn "%" into %25. The
  // form set writes a space as %20 here, not as "+".
  const EncodeCase cases[] = {
      {url::EncodeSet::c0_control, " \"#$%&'()*+,/:;<=>?@[\\]^`{|}~%01%7F%C3%A9"},
      {url::EncodeSet::fragment, "%20%22#$%&'()*+,/:;%3C=%3E?@[\\]^%60{|}~%01%7F%C3%A9"},
      {url::EncodeSet::query, "%20%22%23$%&'()*+,/:;%3C=%3E?@[\\]^`{|}~%01%7F%C3%A9"},
      {url::EncodeSet::special_query, "%20%22%23$%&%27()*+,/:;%3C=%3E?@[\\]^`{|}~%01%7F%C3%A9"},
      {url::EncodeSet::path, "%20%22%23$%&'()*+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~%01%7F%C3%A9"},
      {url::EncodeSet::userinfo,
       "%20%22%23$%&'()*+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~%01%7F%C3%A9"},
      {url::EncodeSet::component,
       "%20%22%23%24%25%26'()*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~%01%7F%C3%A9"},
      {url::EncodeSet::form_urlencoded,
       "%20%22%23%24%25%26%27%28%29*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E%01%7F"
       "%C3%A9"},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(url::percent_encode(kInput, c.set), c.expected) << "set " << static_cast<int>(c.set);
  }
}

TEST(UrlPercentEncode, DecodeKeepsMalformedEscapes) {
  // A "%" without two hex digits after it stays, and decoding goes on right behind it: in "%zz%41"
  // the first three characters are kept and %41 still becomes "A". Hex digits count in either
  // case.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a%20b", "a b"}, {"%", "%"}, {"%2", "%2"}, {"%zz%41", "%zzA"}, {"%c3%A9", "\xc3\xa9"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(url::percent_decode(input), expected) << shown(input);
  }
}

// Every href the parser produces must parse back to itself (the fuzz target checks the same
// on random input; this keeps the property in the regular suite).
TEST(UrlParse, HrefReparsesToItself) {
  std::ifstream file(std::string(LUMENOTE_TEST_DATA_DIR) + "/wpt-url/urltestdata.json");
  ASSERT_TRUE(file.is_open());
  const json rows = json::parse(file);
  int checked = 0;
  for (const json& row : rows) {
    // Entries that are not objects are comments in the data, and rows marked as failures have no
    // href to parse again.
    if (!row.is_object() || row.value("failure", false)) continue;
    std::optional<url::Url> base;
    if (row["base"].is_string()) base = url::parse(row["base"].get<std::string>());
    const std::optional<url::Url> first =
        url::parse(row["input"].get<std::string>(), base ? &*base : nullptr);
    if (!first) continue;  // reported by the WPT test
    // Parsed without the base this time, since an href must be complete in itself.
    const std::optional<url::Url> again = url::parse(first->href());
    ASSERT_TRUE(again.has_value()) << shown(first->href());
    EXPECT_EQ(again->href(), first->href());
    // Two URLs can have the same text yet split it differently, so the path is compared as well.
    EXPECT_EQ(again->pathname(), first->pathname()) << shown(first->href());
    ++checked;
  }
  // Rows that do not parse are skipped above, so a shortened data file or a parser that refuses
  // too much could pass with hardly anything checked. This floor catches both.
  EXPECT_GT(checked, 600);
}

}  // namespace
