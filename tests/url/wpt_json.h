// Reading the web-platform-tests URL data (tests/data/wpt-url), shared by the URL tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumenote::url::testing {

// A few IDNA rows hold lone surrogates ("\ud900"), which are not UTF-8. JavaScript turns them
// into U+FFFD when a string becomes a URL, so do the same before parsing the JSON.
inline std::string replace_lone_surrogates(const std::string& text) {
  const auto escape_at = [&](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const long unit = escape_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = escape_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
      continue;
    }
    out.append(text, i, 2);  // any other escape, including "\\"
    i += 2;
  }
  return out;
}

// The rows of tests/data/wpt-url/<name>, surrogates replaced; an empty array, and a failed
// test, when the file cannot be read.
inline nlohmann::json load_wpt_json(std::string_view name) {
  const std::string path = std::string(LUMENOTE_TEST_DATA_DIR) + "/wpt-url/" + std::string(name);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return nlohmann::json::array();
  }
  std::ostringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

}  // namespace lumenote::url::testing
