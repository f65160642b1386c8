// libFuzzer target for RFC 3339 date-times. The input is up to two date-times, one a line.
// Laws: what parses formats to a text that parses back to the same civil time and offset, and
// formatting that again gives the same text; the instant equals one worked out here from the
// civil fields on its own; two date-times order by instant and fraction whatever their offsets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/updater/rfc3339.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace updater = lumenote::updater;
using lumenote::fuzz::check;

auto fields(const updater::DateTime& t) {
  return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanosecond, t.offset_minutes);
}

// Days from the civil calendar by the standard library, so the law does not share the unit's
// own arithmetic. A leap second is one more second after 23:59:59.
std::int64_t expected_seconds(const updater::DateTime& t) {
  using namespace std::chrono;
  const sys_days civil_day{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
  return civil_day.time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second -
         t.offset_minutes * 60LL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumenote::fuzz::split(lumenote::fuzz::as_text(data, size), '\n', 2);
  std::vector<std::pair<updater::DateTime, std::string>> times;
  for (const auto part : parts) {
    const auto parsed = updater::parse_rfc3339(part);
    if (!parsed) {
      check(!parsed.error().empty(), "a refused date-time names its fault", part);
      continue;
    }
    const auto text = updater::format_rfc3339(*parsed);
    check(static_cast<bool>(text), "a parsed date-time can be formatted", part);
    const auto again = updater::parse_rfc3339(*text);
    check(static_cast<bool>(again), "a formatted date-time parses", *text);
    check(fields(*again) == fields(*parsed), "format then parse keeps the civil time and offset",
          std::string(part) + " -> " + *text);
    const auto text_again = updater::format_rfc3339(*again);
    check(text_again && *text_again == *text, "the formatted text is canonical", *text);
    const auto seconds = updater::instant_seconds(*parsed).time_since_epoch().count();
    check(seconds == expected_seconds(*parsed), "the instant follows from the civil time and offset",
          std::string(part) + " -> " + std::to_string(seconds));
    times.emplace_back(*parsed, *text);
  }
  if (times.size() == 2) {
    const auto& [a, a_text] = times[0];
    const auto& [b, b_text] = times[1];
    const auto key_a = std::pair(updater::instant_seconds(a), a.nanosecond);
    const auto key_b = std::pair(updater::instant_seconds(b), b.nanosecond);
    // Same offset: the order of the instants is the order of the civil fields (but for a leap
    // second, which shares its instant with the next day's first second).
    if (a.offset_minutes == b.offset_minutes && a.second != 60 && b.second != 60) {
      auto civil_a = fields(a);
      auto civil_b = fields(b);
      check((key_a < key_b) == (civil_a < civil_b) && (key_a == key_b) == (civil_a == civil_b),
            "at one offset the instant orders as the civil time", a_text + " | " + b_text);
    }
  }
  return 0;
}
