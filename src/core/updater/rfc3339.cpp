/*
 * Converts between RFC 3339 text and DateTime, and turns a DateTime into a UTC instant. Parsing
 * goes in two stages: Parser moves one position through the text and checks the syntax, then
 * validate checks the ranges. Formatting runs the same validate first, so both directions accept
 * the same values. instant_seconds checks nothing itself and expects a DateTime that would pass
 * validate.
 */
#include "core/updater/rfc3339.h"

#include <cstddef>

namespace lumenote::updater {
namespace {

constexpr int kMinutesPerDay = 24 * 60;
// 1439 minutes, the offset 23:59 in either direction.
constexpr int kMaxOffsetMinutes = 23 * 60 + 59;
constexpr int kNanosecondsPerSecond = 1'000'000'000;
// Nine digits reach down to one nanosecond, the unit of DateTime::nanosecond.
constexpr int kMaxFractionDigits = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table directly; validate tests the month before
// it calls this.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

std::string describe_char(char c) {
  // char may be signed, so a byte such as 0xC3 could be negative; the cast makes the comparisons
  // and table indexes work. Control and non-ASCII bytes appear as hex, for example "byte 0x0A", to
  // keep messages printable.
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte >= 0x7F) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF];
  }
  return std::string("'") + c + "'";
}

// The checks parsing and formatting share; messages name the field and its value.
Result<void> validate(const DateTime& t) {
  if (t.year < 0 || t.year > 9999) {
    return fail("year " + std::to_string(t.year) + " is outside 0000-9999");
  }
  if (t.month < 1 || t.month > 12) return fail("invalid month " + std::to_string(t.month));
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
    return fail("invalid day " + std::to_string(t.day) + " for month " + std::to_string(t.month) +
                " of year " + std::to_string(t.year));
  }
  if (t.hour < 0 || t.hour > 23) return fail("invalid hour " + std::to_string(t.hour));
  if (t.minute < 0 || t.minute > 59) return fail("invalid minute " + std::to_string(t.minute));
  // 60 is let through for a leap second and narrowed down at the end of this function.
  if (t.second < 0 || t.second > 60) return fail("invalid second " + std::to_string(t.second));
  if (t.nanosecond < 0 || t.nanosecond >= kNanosecondsPerSecond) {
    return fail("invalid fraction of " + std::to_string(t.nanosecond) + " nanoseconds");
  }
  if (t.offset_minutes < -kMaxOffsetMinutes || t.offset_minutes > kMaxOffsetMinutes) {
    return fail("invalid offset of " + std::to_string(t.offset_minutes) + " minutes");
  }
  if (t.second == 60) {
    // Subtracting the offset gives the UTC minute, which can fall outside the day. For
    // 05:29:60+05:30 it is 329 - 330 = -1; % keeps the minus sign, so a day is added and the
    // second % gives 1439, which is 23:59. For 15:59:60-08:00 it is 959 + 480 = 1439 directly.
    const int utc_minute_of_day =
        ((t.hour * 60 + t.minute - t.offset_minutes) % kMinutesPerDay + kMinutesPerDay) %
        kMinutesPerDay;
    if (utc_minute_of_day != kMinutesPerDay - 1) {
      return fail("leap second 60 is only valid at 23:59 UTC");
    }
  }
  return {};
}

// Reads a text once from left to right. It keeps only a view, so the text must outlive the parser,
// and each helper moves pos_ past what it accepted.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Syntax is checked in full before the date and time ranges, so a bad month in a malformed text
  // is reported as the syntax error.
  Result<DateTime> parse() {
    DateTime t;
    int offset_sign = 1;
    int offset_hour = 0;
    int offset_minute = 0;
    if (auto r = digits(4, t.year); !r) return fail(r.error());
    if (auto r = literal('-'); !r) return fail(r.error());
    if (auto r = digits(2, t.month); !r) return fail(r.error());
    if (auto r = literal('-'); !r) return fail(r.error());
    if (auto r = digits(2, t.day); !r) return fail(r.error());
    if (auto r = time_separator(); !r) return fail(r.error());
    if (auto r = digits(2, t.hour); !r) return fail(r.error());
    if (auto r = literal(':'); !r) return fail(r.error());
    if (auto r = digits(2, t.minute); !r) return fail(r.error());
    if (auto r = literal(':'); !r) return fail(r.error());
    if (auto r = digits(2, t.second); !r) return fail(r.error());
    if (peek() == '.') {
      ++pos_;
      if (auto r = fraction(t.nanosecond); !r) return fail(r.error());
    }
    if (at_end()) return premature_end();
    const char designator = text_[pos_];
    // Z leaves the offset parts at zero, the same result as "+00:00" or "-00:00".
    if (designator == 'Z' || designator == 'z') {
      ++pos_;
    } else if (designator == '+' || designator == '-') {
      offset_sign = designator == '-' ? -1 : 1;
      ++pos_;
      if (auto r = digits(2, offset_hour); !r) return fail(r.error());
      if (auto r = literal(':'); !r) return fail(r.error());
      if (auto r = digits(2, offset_minute); !r) return fail(r.error());
    } else {
      return fail("expected 'Z', '+' or '-' at position " + std::to_string(pos_) + ", found " +
                  describe_char(designator));
    }
    if (!at_end()) return fail("trailing input at position " + std::to_string(pos_));
    // Hours and minutes are checked apart because their sum hides mistakes: "+01:75" would add up
    // to 135 minutes, which validate accepts.
    if (offset_hour > 23) return fail("invalid offset hour " + std::to_string(offset_hour));
    if (offset_minute > 59) return fail("invalid offset minute " + std::to_string(offset_minute));
    // The sign covers both parts: "-03:30" gives -(3 * 60 + 30) = -210.
    t.offset_minutes = offset_sign * (offset_hour * 60 + offset_minute);
    if (auto r = validate(t); !r) return fail(r.error());
    return t;
  }

 private:
  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  // Gives '\0' at the end so that a caller can compare without a bounds check.
  [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[pos_]; }

  [[nodiscard]] static Unexpected<std::string> premature_end() {
    return fail("premature end of input");
  }

  // Reads the character at pos_, so callers must rule out the end of input first.
  [[nodiscard]] Unexpected<std::string> expected(std::string_view what) const {
    return fail("expected " + std::string(what) + " at position " + std::to_string(pos_) +
                ", found " + describe_char(text_[pos_]));
  }

  // Takes exactly count digits and leaves further ones for the next step, so a five-digit year
  // fails at the '-' that should follow. On failure value may hold a partial number.
  Result<void> digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return premature_end();
      if (!is_digit(text_[pos_])) return expected("a digit");
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    return {};
  }

  Result<void> literal(char c) {
    if (at_end()) return premature_end();
    if (text_[pos_] != c) return expected(std::string("'") + c + "'");
    ++pos_;
    return {};
  }

  Result<void> time_separator() {
    if (at_end()) return premature_end();
    const char c = text_[pos_];
    // Accepts a lower-case 't' and a space too; format_rfc3339 writes 'T' only.
    if (c != 'T' && c != 't' && c != ' ') return expected("'T'");
    ++pos_;
    return {};
  }

  Result<void> fraction(int& nanoseconds) {
    nanoseconds = 0;
    int count = 0;
    while (!at_end() && is_digit(text_[pos_])) {
      // A tenth digit is an error rather than being rounded away; the limit also keeps the value
      // at 999999999 or less, which fits an int.
      if (count == kMaxFractionDigits) {
        return fail("fraction of a second has more than 9 digits at position " +
                    std::to_string(pos_));
      }
      nanoseconds = nanoseconds * 10 + (text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) return at_end() ? premature_end() : expected("a digit");
    // Scales the digits to nanoseconds: ".25" was read as 25 with two digits, and seven more
    // factors of ten make it 250000000.
    for (int i = count; i < kMaxFractionDigits; ++i) nanoseconds *= 10;
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Fills with zeros on the left, so 7 at width 2 becomes "07"; a longer number is kept whole.
// Values must not be negative, or the zeros would stand before the minus sign.
void append_padded(std::string& out, int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) {
    out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  }
  out += digits;
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) { return Parser(text).parse(); }

Result<std::string> format_rfc3339(const DateTime& t) {
  // Refusing bad values here keeps each field within its fixed width below.
  if (auto valid = validate(t); !valid) return fail(valid.error());
  std::string out;
  // The longest result, such as "9999-12-31T23:59:59.123456789+23:59", has 35 characters.
  out.reserve(35);
  append_padded(out, t.year, 4);
  out += '-';
  append_padded(out, t.month, 2);
  out += '-';
  append_padded(out, t.day, 2);
  out += 'T';
  append_padded(out, t.hour, 2);
  out += ':';
  append_padded(out, t.minute, 2);
  out += ':';
  append_padded(out, t.second, 2);
  if (t.nanosecond != 0) {
    std::string fraction;
    // The leading zeros carry the scale: 5000 ns becomes "000005000" and, with the final zeros
    // cut, "000005". The value is not zero here, so at least one digit remains.
    append_padded(fraction, t.nanosecond, kMaxFractionDigits);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  if (t.offset_minutes == 0) {
    out += 'Z';
  } else {
    // Dividing the magnitude keeps both parts free of a sign. The sign comes from the whole
    // offset, so -30 is written "-00:30" although its hour part is zero.
    const int magnitude = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    out += t.offset_minutes < 0 ? '-' : '+';
    append_padded(out, magnitude / 60, 2);
    out += ':';
    append_padded(out, magnitude % 60, 2);
  }
  return out;
}

std::chrono::sys_seconds instant_seconds(const DateTime& t) {
  using namespace std::chrono;
  const sys_days date{year{t.year} / month{static_cast<unsigned>(t.month)} /
                      day{static_cast<unsigned>(t.day)}};
  // The offset is subtracted to reach UTC and may cross midnight: 01:30+02:00 is 60 + 30 - 120 =
  // -30 minutes, 23:30 on the day before. Second 60 lands on the first second of the next minute,
  // and the nanoseconds are left out.
  return date + hours{t.hour} + minutes{t.minute - t.offset_minutes} + seconds{t.second};
}

}  // namespace lumenote::updater
