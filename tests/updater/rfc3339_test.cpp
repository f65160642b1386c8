/*
 * Drives parse_rfc3339, instant_seconds and format_rfc3339 through tables of literal cases.
 * Accepted text is parsed, checked as an instant plus nanosecond and offset, formatted, and the
 * formatted text parsed again, so both directions have to agree with each other. Refused text and
 * DateTime values that cannot be written are matched against the exact error string. The tests
 * share no state, so a new case is just another table row, but changing the wording of an error
 * means changing the rows here too.
 */
#include "core/updater/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lumenote::updater {
namespace {

// The written offset is data, not just a step towards UTC: 08:30+08:00 and 00:30Z share the
// instant 1772325000, yet each must come back with its own offset. What does get normalised is the
// spelling: lower-case t and z, a space as separator, trailing zeros in the fraction, and +00:00
// or -00:00, which become Z.
TEST(Rfc3339, KeepsTheWrittenOffsetAndWritesOneCanonicalForm) {
  struct Case {
    std::string_view text;
    std::string_view formatted;
    std::int64_t utc_seconds;  // the instant, in whole seconds since 1970-01-01T00:00:00Z
    int nanosecond;
    int offset_minutes;
  };
  // UTC is local time minus the offset: 19:00 at -05:30 is 24:30, so 00:30 on the next day. Before
  // 1970 the seconds round down and the fraction still counts forward, which makes
  // 23:59:59.999999999 on 1969-12-31 second -1 plus 999999999 ns. The year limits apply to the
  // written date, so offsets of 23:59 are accepted at both ends of the range.
  const Case cases[] = {
      {"2026-03-01T08:30:00+08:00", "2026-03-01T08:30:00+08:00", 1772325000, 0, 480},
      {"2026-03-01T00:30:00Z", "2026-03-01T00:30:00Z", 1772325000, 0, 0},
      {"2026-02-28T19:00:00-05:30", "2026-02-28T19:00:00-05:30", 1772325000, 0, -330},
      {"2026-03-01t08:30:00.5z", "2026-03-01T08:30:00.5Z", 1772353800, 500'000'000, 0},
      {"2026-03-01 08:30:00.120Z", "2026-03-01T08:30:00.12Z", 1772353800, 120'000'000, 0},
      {"2026-03-01T08:30:00.000000001+00:00", "2026-03-01T08:30:00.000000001Z", 1772353800, 1, 0},
      {"2026-03-01T08:30:00.000Z", "2026-03-01T08:30:00Z", 1772353800, 0, 0},
      {"2020-01-01T00:00:00-00:00", "2020-01-01T00:00:00Z", 1577836800, 0, 0},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0, 0, 0},
      {"1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999Z", -1, 999'999'999, 0},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z", 1709208000, 0, 0},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z", 951782400, 0, 0},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"9999-12-31T23:59:59+23:59", "9999-12-31T23:59:59+23:59", 253402214459, 0, 1439},
      {"0000-01-01T00:00:00-23:59", "0000-01-01T00:00:00-23:59", -62167132860, 0, -1439},
      // A leap second reads as the second after 23:59:59 UTC and keeps its written form.
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z", 1483228800, 0, 0},
      {"2017-01-01T08:59:60.25+09:00", "2017-01-01T08:59:60.25+09:00", 1483228800, 250'000'000,
       540},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto time = parse_rfc3339(c.text);
    // A failed ASSERT leaves the whole test, so the value is not dereferenced after a parse error;
    // later rows do not run either.
    ASSERT_TRUE(time) << time.error();
    EXPECT_EQ(instant_seconds(*time).time_since_epoch().count(), c.utc_seconds);
    EXPECT_EQ(time->nanosecond, c.nanosecond);
    EXPECT_EQ(time->offset_minutes, c.offset_minutes);
    const auto formatted = format_rfc3339(*time);
    ASSERT_TRUE(formatted) << formatted.error();
    EXPECT_EQ(*formatted, c.formatted);
    // The canonical text must itself be valid input and name the same instant. For 23:59:60 this
    // shows that the leap second survives a second trip.
    const auto again = parse_rfc3339(*formatted);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(instant_seconds(*again), instant_seconds(*time));
    EXPECT_EQ(again->offset_minutes, time->offset_minutes);
  }
}

TEST(Rfc3339, RefusesAnythingButADateTimeAndSaysWhy) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Positions count from 0, so in "2026-3-01" the '-' found in place of the second month digit is
  // at 6. Text that stops early reports the premature end, while a wrong character reports its
  // place. Range errors name the value instead, and the leap second rule looks at UTC:
  // 23:59:60+01:00 is 22:59:60 UTC and is refused.
  const Case cases[] = {
      {"", "premature end of input"},
      {"2026-03-01", "premature end of input"},
      {"2026-03-01T08:30", "premature end of input"},
      {"2026-03-01T08:30:00", "premature end of input"},
      {"2026-03-01T08:30:00.", "premature end of input"},
      {"2026-03-01T08:30:00+08", "premature end of input"},
      {"2026-03-01T08:30:00+08:0", "premature end of input"},
      {"2026-3-01T08:30:00Z", "expected a digit at position 6, found '-'"},
      {"26-03-01T08:30:00Z", "expected a digit at position 2, found '-'"},
      {"2026/03/01T08:30:00Z", "expected '-' at position 4, found '/'"},
      {"2026-03-01X08:30:00Z", "expected 'T' at position 10, found 'X'"},
      {"2026-03-01  08:30:00Z", "expected a digit at position 11, found ' '"},
      {"2026-03-01T8:30:00Z", "expected a digit at position 12, found ':'"},
      {"2026-03-01T08:30Z", "expected ':' at position 16, found 'Z'"},
      {"2026-03-01T08:30:00.Z", "expected a digit at position 20, found 'Z'"},
      {"2026-03-01T08:30:00.1234567890Z",
       "fraction of a second has more than 9 digits at position 29"},
      {"2026-03-01T08:30:00 Z", "expected 'Z', '+' or '-' at position 19, found ' '"},
      {"2026-03-01T08:30:00UTC", "expected 'Z', '+' or '-' at position 19, found 'U'"},
      {"2026-03-01T08:30:00+0800", "expected ':' at position 22, found '0'"},
      {"2026-03-01T08:30:00Z ", "trailing input at position 20"},
      {" 2026-03-01T08:30:00Z", "expected a digit at position 0, found ' '"},
      {"2026-03-01T08:30:00+08:00\n", "trailing input at position 25"},
      {"2026-03-01T08:30:00\xEF\xBC\xBA",
       "expected 'Z', '+' or '-' at position 19, found byte 0xEF"},
      {"2026-00-01T00:00:00Z", "invalid month 0"},
      {"2026-13-01T00:00:00Z", "invalid month 13"},
      {"2026-01-00T00:00:00Z", "invalid day 0 for month 1 of year 2026"},
      {"2026-04-31T00:00:00Z", "invalid day 31 for month 4 of year 2026"},
      {"2023-02-29T00:00:00Z", "invalid day 29 for month 2 of year 2023"},
      {"1900-02-29T00:00:00Z", "invalid day 29 for month 2 of year 1900"},
      {"2026-03-01T24:00:00Z", "invalid hour 24"},
      {"2026-03-01T08:60:00Z", "invalid minute 60"},
      {"2026-03-01T08:30:61Z", "invalid second 61"},
      {"2026-03-01T08:30:00+24:00", "invalid offset hour 24"},
      {"2026-03-01T08:30:00+08:60", "invalid offset minute 60"},
      {"2016-12-31T23:59:60+01:00", "leap second 60 is only valid at 23:59 UTC"},
      {"2016-12-31T23:58:60Z", "leap second 60 is only valid at 23:59 UTC"},
  };
  for (const auto& c : cases) {
    // PrintToString quotes the text and escapes control characters, so the empty string and the
    // trailing newline can be seen in a failure message.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const auto time = parse_rfc3339(c.text);
    ASSERT_FALSE(time);
    EXPECT_EQ(time.error(), c.error);
  }
}

TEST(Rfc3339, RefusesToFormatADateTimeThatHasNoSuchText) {
  struct Case {
    DateTime time;
    std::string_view error;
  };
  // Fields left out keep the defaults of DateTime, which is why the February 30 row expects year
  // 1970 in its message. An offset of 1440 minutes is one past 23:59, the largest the parser
  // accepts.
  const Case cases[] = {
      {{.year = 10000}, "year 10000 is outside 0000-9999"},
      {{.year = -1}, "year -1 is outside 0000-9999"},
      {{.month = 2, .day = 30}, "invalid day 30 for month 2 of year 1970"},
      {{.nanosecond = 1'000'000'000}, "invalid fraction of 1000000000 nanoseconds"},
      {{.offset_minutes = 24 * 60}, "invalid offset of 1440 minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto text = format_rfc3339(c.time);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error(), c.error);
  }
}

}  // namespace
}  // namespace lumenote::updater
