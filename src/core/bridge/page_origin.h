// Where a calling page comes from: one of the shell's own pages, or a remote page. Judged from
// the address of the document that made the call, as the bridge's relay read it inside that
// document where page scripts cannot reach, and only while that document is the one the web
// view has committed; never from anything the page sends, and never from the address a
// pending navigation is heading to.
#pragma once

#include <cstdint>
#include <optional>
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

// Where the page-side bridge scripts are injected: the addresses whose documents could pass the
// access check (the shell's own pages, the service's origin, the development server), as web
// view user-content patterns "scheme://host/*" (they cannot name a port, so any port of the
// service's host matches). A document elsewhere gets no bridge at all; the access check stays
// the gate that counts.
[[nodiscard]] std::vector<std::string> bridge_script_patterns(const OwnSchemes& own,
                                                              std::string_view service_origin);

// The origin of a call from the document at `document_address`, or nullopt when that document
// is not the committed one: its scheme, host and port differ from `committed_address` (it is
// being replaced by a document of another origin, or it is not shown yet). A document can
// change its own address only within its origin, so the origin is what identifies it.
[[nodiscard]] std::optional<PageOrigin> judge_caller(std::string_view document_address,
                                                     std::string_view committed_address,
                                                     const OwnSchemes& own);

}  // namespace lumenote::bridge
