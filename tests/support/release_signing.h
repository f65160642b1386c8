// Signing test releases with the real minisign tool and the tests' key, the trusted comment
// naming the release as the release tool writes it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lumenote::testing {

inline const std::filesystem::path kTestKeys = std::filesystem::path(LUMENOTE_TEST_DATA_DIR) / "keys";

// The trusted comment of a release: minisign's own fields, then the version and platform.
inline std::string release_comment(std::string_view version, std::string_view platform) {
  return "timestamp:1700000000\tfile:update.tar.gz\tversion:" + std::string(version) +
         "\tplatform:" + std::string(platform);
}

// The signature file's text for `bytes`, made by `minisign -S` with the tests' secret key.
inline std::string minisign_tool_signature(std::string_view bytes, const std::string& trusted_comment) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("lumenote-sign-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::ofstream(dir / "archive", std::ios::binary) << bytes;
  // The comment holds tabs, which a shell word cannot carry portably: it is read from a file.
  std::ofstream(dir / "comment", std::ios::binary) << trusted_comment;
  const std::string command = "minisign -S -s '" + (kTestKeys / "test.key").string() + "' -m '" +
                              (dir / "archive").string() + "' -x '" + (dir / "archive.sig").string() +
                              "' -t \"$(cat '" + (dir / "comment").string() + "')\" </dev/null >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(dir / "archive.sig", std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove_all(dir);
  return text;
}

}  // namespace lumenote::testing
