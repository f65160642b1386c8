// Runs the web-platform-tests URL data (tests/data/wpt-url) through the parser. Rows the parser
// does not pass must be listed in tests/data/wpt-url/expectations.txt; a listed row that passes
// fails too, so the list cannot go stale.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/url/host.h"
#include "core/url/percent_encode.h"
#include "core/url/url.h"
#include "url/forbidden_domain.h"
#include "url/wpt_json.h"

namespace {

using nlohmann::json;
namespace url = lumenote::url;

std::string data_path(std::string_view name) {
  return std::string(LUMENOTE_TEST_DATA_DIR) + "/wpt-url/" + std::string(name);
}

// JSON string form: readable in failure messages and in expectations.txt.
std::string as_json(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}
std::string as_json(std::string_view text) { return as_json(json(std::string(text))); }
std::string as_json(const std::string& text) { return as_json(json(text)); }
std::string as_json(const std::optional<std::string>& text) {
  return text ? as_json(*text) : std::string("null");
}

// expectations.txt: "file<TAB>input<TAB>base<TAB>reason", input and base in JSON form.
class Expectations {
 public:
  static const Expectations& get() {
    static const Expectations instance;
    return instance;
  }

  [[nodiscard]] static std::string key(std::string_view file, const json& input, const json& base) {
    return std::string(file) + '\t' + as_json(input) + '\t' + as_json(base);
  }
  [[nodiscard]] bool contains(const std::string& k) const { return reasons_.count(k) != 0; }
  [[nodiscard]] std::set<std::string> keys_for(std::string_view file) const {
    std::set<std::string> result;
    const std::string prefix = std::string(file) + '\t';
    for (const auto& entry : reasons_) {
      if (entry.first.compare(0, prefix.size(), prefix) == 0) result.insert(entry.first);
    }
    return result;
  }

 private:
  Expectations() {
    std::ifstream file(data_path("expectations.txt"), std::ios::binary);
    if (!file) {
      ADD_FAILURE() << "cannot open " << data_path("expectations.txt");
      return;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
      ++number;
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> fields;
      std::istringstream stream(line);
      for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
      if (fields.size() != 4 || fields[3].empty()) {
        ADD_FAILURE() << "expectations.txt:" << number << ": want file, input, base, reason";
        continue;
      }
      const json input = json::parse(fields[1], nullptr, false);
      const json base = json::parse(fields[2], nullptr, false);
      if (!input.is_string() || !(base.is_string() || base.is_null())) {
        ADD_FAILURE() << "expectations.txt:" << number << ": input/base must be JSON strings";
        continue;
      }
      reasons_[key(fields[0], input, base)] = fields[3];
    }
  }

  std::map<std::string, std::string> reasons_;
};

// A row checker returns "" when the row passes, else what differed.
using RowCheck = std::function<std::string(const json& row)>;

struct FileResult {
  int rows = 0;
  int passed = 0;
  int expected_failures = 0;
};

FileResult run_rows(std::string_view file, const RowCheck& check) {
  const Expectations& expectations = Expectations::get();
  std::set<std::string> unused = expectations.keys_for(file);
  FileResult result;
  for (const json& row : url::testing::load_wpt_json(file)) {
    if (!row.is_object()) continue;  // comments
    ++result.rows;
    const json base = row.value("base", json(nullptr));
    const std::string k = Expectations::key(file, row["input"], base);
    const bool listed = expectations.contains(k);
    unused.erase(k);
    const std::string problem = check(row);
    if (problem.empty()) {
      ++result.passed;
      if (listed) {
        ADD_FAILURE() << file << ": input " << as_json(row["input"]) << " base " << as_json(base)
                      << " passes but is listed in expectations.txt; remove it";
      }
    } else if (listed) {
      ++result.expected_failures;
    } else {
      ADD_FAILURE() << file << ": input " << as_json(row["input"]) << " base " << as_json(base)
                    << ": " << problem;
    }
  }
  for (const std::string& k : unused) {
    ADD_FAILURE() << "expectations.txt names a row that " << file << " does not have: " << k;
  }
  std::cout << "[   wpt    ] " << file << ": " << result.passed << " of " << result.rows
            << " rows pass, " << result.expected_failures << " listed in expectations.txt\n";
  return result;
}

void compare(std::string& problems, std::string_view what, std::string_view actual,
             const std::string& expected) {
  if (actual != expected) {
    problems += std::string(what) + " is " + as_json(actual) + ", want " + as_json(expected) + "; ";
  }
}

std::string check_url_row(const json& row) {
  const std::string input = row["input"].get<std::string>();
  std::optional<url::Url> base;
  if (row["base"].is_string()) {
    base = url::parse(row["base"].get<std::string>());
    // With a base that does not parse, the whole construction fails, as in JavaScript.
    if (!base && !row.value("failure", false)) return "base does not parse";
  }
  const bool base_failed = row["base"].is_string() && !base;
  const std::optional<url::Url> parsed =
      base_failed ? std::nullopt : url::parse(input, base ? &*base : nullptr);
  if (row.value("failure", false)) {
    return parsed ? "parses as " + as_json(parsed->href()) + ", want failure" : "";
  }
  if (!parsed) return "fails to parse, want " + as_json(row["href"]);
  std::string problems;
  compare(problems, "href", parsed->href(), row["href"]);
  compare(problems, "protocol", parsed->protocol(), row["protocol"]);
  compare(problems, "username", parsed->username(), row["username"]);
  compare(problems, "password", parsed->password(), row["password"]);
  compare(problems, "host", parsed->host(), row["host"]);
  compare(problems, "hostname", parsed->hostname(), row["hostname"]);
  compare(problems, "port", parsed->port(), row["port"]);
  compare(problems, "pathname", parsed->pathname(), row["pathname"]);
  compare(problems, "search", parsed->search(), row["search"]);
  compare(problems, "hash", parsed->hash(), row["hash"]);
  if (row.contains("origin")) compare(problems, "origin", parsed->origin(), row["origin"]);
  return problems;
}

// What a host goes through before domain to ASCII.
std::string decode_host(const json& row) {
  return url::percent_decode(row["input"].get<std::string>());
}

std::optional<std::string> expected_output(const json& row) {
  if (row["output"].is_null()) return std::nullopt;
  return row["output"].get<std::string>();
}

// The host-level check: domain to ASCII of the percent-decoded input. IdnaTestV2's row for ""
// expects "", which a URL host turns into a failure.
std::string check_domain(const std::optional<std::string>& actual, const json& row) {
  std::optional<std::string> expected = expected_output(row);
  if (expected && expected->empty()) expected.reset();
  if (actual == expected) return "";
  return "domain to ASCII gives " + as_json(actual) + ", want " + as_json(expected) + "; ";
}

// The URL-level check, as the upstream harness does it: "https://" + input + "/x". Inputs that
// are empty or hold a character ending the host ('?' in rows of the 2023 list, where lone
// surrogates were written as '?') would test a different URL, so only the host check runs.
std::string check_url_host(const json& row) {
  const std::string input = row["input"].get<std::string>();
  if (input.empty() || input.find_first_of("/\\?#@:") != std::string::npos) return "";
  const std::optional<url::Url> parsed = url::parse("https://" + input + "/x");
  const std::optional<std::string> expected = expected_output(row);
  if (!expected) return parsed ? "URL parses as " + as_json(parsed->href()) + ", want failure" : "";
  if (!parsed) return "URL fails to parse, want host " + as_json(*expected);
  std::string problems;
  compare(problems, "host", parsed->host(), *expected);
  compare(problems, "hostname", parsed->hostname(), *expected);
  compare(problems, "pathname", parsed->pathname(), "/x");
  compare(problems, "href", parsed->href(), "https://" + *expected + "/x");
  return problems;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string check_idna_row(const json& row) {
  return check_domain(url::domain_to_ascii(decode_host(row)), row) + check_url_host(row);
}

// The 2023 lists predate the rule that ASCII-only hosts are only lowercased: there, ASCII
// "xn--" labels were punycode-validated. Their host check therefore runs full UTS 46 (which
// is what those rows describe, at ICU 72's Unicode level); the URL check runs for every row
// the two rules agree on, i.e. all but ASCII inputs that the 2023 rule rejects. Today's rule
// for those is checked by the current lists and urltestdata.json ("https://xn--/").
std::string check_idna_2023_row(const json& row) {
  const std::optional<std::string> actual =
      url::testing::without_forbidden_domains(url::uts46_to_ascii(decode_host(row), false));
  std::string problems = check_domain(actual, row);
  const std::string input = row["input"].get<std::string>();
  const bool ascii_rejected_in_2023 = is_ascii(input) && row["output"].is_null();
  if (!ascii_rejected_in_2023) problems += check_url_host(row);
  return problems;
}

// percent-encoding.json, utf-8 column: the same text in the query and in the fragment.
std::string check_percent_encoding_row(const json& row) {
  const std::string input = row["input"].get<std::string>();
  const std::string expected = row["output"]["utf-8"].get<std::string>();
  const std::optional<url::Url> parsed =
      url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
  if (!parsed) return "fails to parse";
  std::string problems;
  compare(problems, "search", parsed->search(), "?" + expected);
  compare(problems, "hash", parsed->hash(), "#" + expected);
  return problems;
}

struct WptFile {
  std::string_view name;
  RowCheck check;
  int min_rows;  // guards against a truncated or emptied copy of the file
};

void PrintTo(const WptFile& file, std::ostream* out) { *out << file.name; }

class UrlWptFile : public ::testing::TestWithParam<WptFile> {};

TEST_P(UrlWptFile, RowsPassOrAreListed) {
  const FileResult result = run_rows(GetParam().name, GetParam().check);
  EXPECT_GE(result.rows, GetParam().min_rows) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlWptFile,
    ::testing::Values(WptFile{"urltestdata.json", check_url_row, 891},
                      WptFile{"IdnaTestV2-2023-01.json", check_idna_2023_row, 2031},
                      WptFile{"toascii-2023-01.json", check_idna_2023_row, 43},
                      WptFile{"IdnaTestV2.json", check_idna_row, 2671},
                      WptFile{"toascii.json", check_idna_row, 87},
                      WptFile{"percent-encoding.json", check_percent_encoding_row, 7}),
    [](const ::testing::TestParamInfo<WptFile>& file_info) {
      std::string name;
      for (const char c : file_info.param.name.substr(0, file_info.param.name.find(".json"))) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += c;
      }
      return name;
    });

}  // namespace
