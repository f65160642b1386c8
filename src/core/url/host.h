// Host parsing and serialization for URLs: domains (to ASCII through UTS 46), IPv4 and IPv6
// addresses, and the opaque hosts of non-special schemes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.h"

namespace lumenote::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Parses `input` as a host and appends its serialization to `out` (IPv6 with brackets).
// `is_opaque` selects the rules of non-special schemes. On failure returns nullopt and leaves
// `out` as it was.
[[nodiscard]] std::optional<HostKind> append_host(std::string& out, std::string_view input,
                                                  bool is_opaque);

// IPv4 with the lenient forms browsers accept: 1 to 4 parts, decimal, octal ("0" prefix) or
// hex ("0x" prefix), the last part filling the remaining bytes ("127.1").
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view input);
void append_ipv4(std::string& out, std::uint32_t address);

// `input` is what is inside the brackets.
[[nodiscard]] std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// Without brackets; the first longest run of two or more zero pieces becomes "::".
void append_ipv6(std::string& out, const Ipv6Address& address);

// Whether a domain's last label (ignoring one trailing dot) is a number, in which case the host
// must parse as IPv4 or the URL fails ("example.1" is not a domain).
[[nodiscard]] bool ends_in_a_number(std::string_view domain) noexcept;

// UTS 46 ToASCII through ICU with the URL options (CheckHyphens off, CheckBidi and
// CheckJoiners on, nontransitional; UseSTD3ASCIIRules and VerifyDnsLength = be_strict), for
// every input including all-ASCII ones. domain_to_ascii() is what URL parsing uses.
[[nodiscard]] std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict);

}  // namespace lumenote::url
