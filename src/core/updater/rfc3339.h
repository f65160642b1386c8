// RFC 3339 date-times as update feeds publish them: parsed strictly, kept with the civil time
// and offset they were written in, and written back in one canonical form.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumenote::updater {

// The civil date and time as written, in the writer's offset. A leap second keeps second 60.
struct DateTime {
  int year = 1970;  // 0–9999
  int month = 1;    // 1–12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;          // 0–60
  int nanosecond = 0;      // the fraction of the second
  int offset_minutes = 0;  // east of UTC; "-00:00" (offset unknown) reads as 0
};

// Exactly an RFC 3339 `date-time`: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with 1 to 9
// fraction digits; "T" and "Z" may be lower case and a single space may stand for "T". Second 60
// is accepted only where the time is 23:59:60 in UTC, the one minute a leap second can end.
[[nodiscard]] Result<DateTime> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS", then the fraction with trailing zeros trimmed (none when zero), then
// "Z" for offset zero or "+HH:MM"/"-HH:MM". Fails for a date-time that has no such text, such
// as a year outside 0000–9999, which only a hand-made DateTime can hold.
[[nodiscard]] Result<std::string> format_rfc3339(const DateTime& time);

// The whole seconds of the instant in UTC; the fraction, which no offset changes, is
// `nanosecond`. A leap second counts as the second after 23:59:59 — the next day's 00:00:00.
[[nodiscard]] std::chrono::sys_seconds instant_seconds(const DateTime& time);

}  // namespace lumenote::updater
