/*
 * Turns version text into a SemVer, writes it back and orders two of them. Parser walks the text
 * once with a single cursor, pos_, so an unexpected character is reported at the place where the
 * cursor stopped. Comparison goes from the three numbers down to single identifiers, each step
 * handing a tie to the next. Numbers with leading zeros are refused and identifiers are kept as
 * written, so to_string gives back exactly the text that was parsed.
 */
#include "core/updater/semver.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace lumenote::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
  return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string describe_char(char c) {
  // The unsigned value matters for bytes from 0x80 up: where char is signed they would be negative
  // and index outside kHex. The letter "é" in UTF-8 is reported by its first byte, as byte 0xC3.
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte >= 0x7F) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF];
  }
  return std::string("character '") + c + "'";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<SemVer> parse() {
    if (text_.empty()) return fail("empty version");
    SemVer version;
    static constexpr const char* kPartNames[] = {"major", "minor", "patch"};
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    // A dot is demanded before the second and third number, so "1.2" fails as having no patch
    // version, while "1.2." gets past the dot and fails as an empty one.
    for (std::size_t i = 0; i < 3; ++i) {
      if (i > 0) {
        if (auto dot = expect('.', kPartNames[i]); !dot) return fail(dot.error());
      }
      auto number = number_part(kPartNames[i]);
      if (!number) return fail(std::move(number).error());
      *parts[i] = *number;
    }
    // A "-" marks a pre-release only directly after the patch number. In "1.2.3+a-b" the "+" comes
    // first, so the hyphen belongs to the build identifier and pre stays empty.
    if (peek() == '-') {
      ++pos_;
      auto pre = identifiers("pre-release", true);
      if (!pre) return fail(std::move(pre).error());
      version.pre = std::move(*pre);
    }
    if (peek() == '+') {
      ++pos_;
      auto build = identifiers("build metadata", false);
      if (!build) return fail(std::move(build).error());
      version.build = std::move(*build);
    }
    if (pos_ < text_.size()) return unexpected();
    return version;
  }

 private:
  // The end reads as NUL, which is neither a digit nor an identifier character, so the scanning
  // loops stop there. Code that must tell the end from a NUL inside the text compares pos_ with
  // the size.
  [[nodiscard]] char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  [[nodiscard]] Unexpected<std::string> unexpected() const {
    if (pos_ >= text_.size()) return fail("version " + quoted(text_) + " ends too early");
    return fail("unexpected " + describe_char(text_[pos_]) + " at position " +
                std::to_string(pos_) + " in version " + quoted(text_));
  }

  Result<void> expect(char c, const char* part) {
    if (peek() != c) {
      if (pos_ >= text_.size()) {
        return fail("version " + quoted(text_) + " has no " + part + " version");
      }
      return unexpected();
    }
    ++pos_;
    return {};
  }

  Result<std::uint64_t> number_part(const char* part) {
    const std::size_t start = pos_;
    while (is_digit(peek())) ++pos_;
    if (pos_ == start) {
      if (pos_ >= text_.size()) {
        return fail(std::string("empty ") + part + " version in " + quoted(text_));
      }
      return unexpected();
    }
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.size() > 1 && digits[0] == '0') {
      return fail(std::string("leading zero in ") + part + " version in " + quoted(text_));
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, because unsigned arithmetic would wrap silently. After
      // 1844674407370955161, a digit 5 gives exactly the 64-bit maximum and passes, while 6 lowers
      // the bound to 1844674407370955160 and fails.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return fail(std::string(part) + " version " + std::string(digits) +
                    " does not fit in 64 bits");
      }
      value = value * 10 + digit;
    }
    return value;
  }

  // Identifiers run up to "+" (for the pre-release) or the end; anything else is an error.
  Result<std::vector<std::string>> identifiers(const char* part, bool numeric_without_zeros) {
    std::vector<std::string> result;
    while (true) {
      const std::size_t start = pos_;
      while (is_identifier_char(peek())) ++pos_;
      const std::string_view identifier = text_.substr(start, pos_ - start);
      // "1.2.3-", "1.2.3-a..b" and "1.2.3-+b" are reported as empty identifiers; a stray
      // character, as in "1.2.3-?", is reported as unexpected instead.
      if (identifier.empty()) {
        if (pos_ < text_.size() && peek() != '.' && peek() != '+') return unexpected();
        return fail(std::string("empty ") + part + " identifier at position " +
                    std::to_string(pos_) + " in version " + quoted(text_));
      }
      // "0" passes, and so does "01a", which is not numeric. "01" is refused in a pre-release but
      // kept in build metadata.
      if (numeric_without_zeros && is_numeric(identifier) && identifier.size() > 1 &&
          identifier[0] == '0') {
        return fail(std::string("leading zero in numeric ") + part + " identifier \"" +
                    std::string(identifier) + "\" in version " + quoted(text_));
      }
      result.emplace_back(identifier);
      if (peek() != '.') break;
      ++pos_;
    }
    // A "+" may end only the pre-release list and is left unread for parse() to find; in
    // "1.2.3+a+b" the second one is an error.
    if (pos_ < text_.size() && !(numeric_without_zeros && peek() == '+')) return unexpected();
    return result;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

int sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers may exceed 64 bits, so their values compare as digit strings.
int compare_numeric_values(std::string_view a, std::string_view b) {
  // For all zeros find_first_not_of gives npos, so min strips the whole string and zero becomes
  // empty. Once stripped, the longer string is the larger number: "007" against "12" becomes "7"
  // against "12" and is below it.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return sign(a.size(), b.size());
  return sign(a.compare(b), 0);
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    if (const int by_value = compare_numeric_values(a, b); by_value != 0) return by_value;
    return sign(a.size(), b.size());
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return sign(a.compare(b), 0);
}

int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  return sign(a.size(), b.size());
}

void append_identifiers(std::string& out, char separator, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out += i == 0 ? separator : '.';
    out += ids[i];
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) { return Parser(text).parse(); }

std::string to_string(const SemVer& version) {
  std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                    std::to_string(version.patch);
  append_identifiers(out, '-', version.pre);
  append_identifiers(out, '+', version.build);
  return out;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return sign(a.major, b.major);
  if (a.minor != b.minor) return sign(a.minor, b.minor);
  if (a.patch != b.patch) return sign(a.patch, b.patch);
  // Without a pre-release part a version outranks all of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (const int order = compare_identifiers(a.pre, b.pre); order != 0) return order;
  // An empty list sorts below a filled one, so 1.0.0 is below 1.0.0+b1.
  return compare_identifiers(a.build, b.build);
}

bool operator==(const SemVer& a, const SemVer& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre &&
         a.build == b.build;
}

}  // namespace lumenote::updater
