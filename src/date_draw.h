// SPDX-License-Identifier: MIT
// The random date behind every announcement: a day and a month that form a
// real date of a year whose February has 28 days.
#ifndef NIMPPARI_DATE_DRAW_H_
#define NIMPPARI_DATE_DRAW_H_

#include <stdint.h>

namespace nimppari {

/// A drawn name day; always a real date of a non-leap year (365 values, no year).
struct NameDay {
  uint8_t day;    ///< Day of the month, 1 to 31.
  uint8_t month;  ///< Month, 1 (January) to 12.
};

/// A local time of day; the calendar date is deliberately absent.
struct TimeOfDay {
  uint8_t hour;       ///< 0 to 23.
  uint8_t minute;     ///< 0 to 59.
  uint8_t second;     ///< 0 to 59.
  uint8_t hundredth;  ///< 0 to 99.
};

/// The time of day `seconds` after a midnight, or before one when negative (a clock far
/// before the epoch), to the second; `hundredth` is taken as it is.
constexpr TimeOfDay time_of_day_from_seconds(int64_t seconds, uint8_t hundredth) {
  const int64_t in_day = (seconds % 86400 + 86400) % 86400;  // % keeps the sign of seconds.
  return TimeOfDay{static_cast<uint8_t>(in_day / 3600), static_cast<uint8_t>(in_day / 60 % 60),
                   static_cast<uint8_t>(in_day % 60), hundredth};
}

/// Hundredths of a second since midnight, 0 to 8 639 999.
uint32_t hundredths_since_midnight(TimeOfDay time);

/// The program's pseudo-random generator, the same on every compiler and platform.
///
/// The state is a 32-bit counter that starts at the seed (hundredths since midnight) and
/// advances by 0x9E3779B9 (a Weyl sequence) before each output; the output is the counter
/// put through a 32-bit avalanche mix (x ^= x >> 16; x *= 0x7FEB352D; x ^= x >> 15;
/// x *= 0x846CA68B; x ^= x >> 16). `below(n)` maps an output to 0..n-1 by taking the high
/// half of output * n, redrawing while the low half is under 2^32 mod n, which makes it
/// exactly uniform. Only 32-bit operations and 32x32->64 multiplication are used.
class RandomSource {
 public:
  /// Seeds from a time of day given in hundredths since midnight.
  void seed(uint32_t hundredths) { state_ = hundredths; }

  /// Seeds from the platform's local time of day; the date plays no part.
  void seed_from_clock();

  /// The next 32-bit output.
  uint32_t next();

  /// A uniform integer in 0 to n - 1; n must be at least 1.
  uint32_t below(uint32_t n);

 private:
  uint32_t state_ = 0;
};

/// Days in each month of a year whose February has 28 days, January first.
inline constexpr uint8_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

/// True when day/month is a real date of a year whose February has 28 days.
constexpr bool is_real_date(uint32_t day, uint32_t month) {
  return month >= 1 && month <= 12 && day >= 1 && day <= kDaysInMonth[month - 1];
}

/// Draws a day (1 to 31), then a month (1 to 12), and redraws both until the pair is a real
/// date. `Source` is anything with `below(n)`; the program passes its `RandomSource`.
template <typename Source>
NameDay draw_name_day(Source& source) {
  for (;;) {
    const uint32_t day = source.below(31) + 1;
    const uint32_t month = source.below(12) + 1;
    if (is_real_date(day, month)) {
      return NameDay{static_cast<uint8_t>(day), static_cast<uint8_t>(month)};
    }
  }
}

}  // namespace nimppari

#endif  // NIMPPARI_DATE_DRAW_H_
