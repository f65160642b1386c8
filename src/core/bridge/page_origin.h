// Where a calling page comes from, judged from the web view's current address (never from
// anything the page sends): one of the shell's own pages, or a remote page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumenote::bridge {

struct PageOrigin {
  enum class Kind : std::uint8_t { own, remote };
  Kind kind = Kind::remote;
  std::string address;  // the page's full current address

  [[nodiscard]] static PageOrigin own_page(std::string address = {}) {
    return {Kind::own, std::move(address)};
  }
  [[nodiscard]] static PageOrigin remote_page(std::string address) {
    return {Kind::remote, std::move(address)};
  }
};

// The schemes the shell serves itself. The embedded page set lives at scheme://host/; any other
// address on a shell-served scheme also counts as the shell's own. Development builds load their
// pages from a local development server, whose origin then counts as the shell's own too.
struct OwnSchemes {
  std::string page_scheme;
  std::string page_host;
  std::vector<std::string> other_schemes;
  std::string development_origin;  // empty outside development builds
};

[[nodiscard]] PageOrigin classify_page(std::string_view current_address, const OwnSchemes& own);

}  // namespace lumenote::bridge
