// SPDX-License-Identifier: MIT
// The golden table: a time of day and the name day drawn from it, on every platform.
#ifndef NIMPPARI_TESTS_GOLDEN_DATES_H_
#define NIMPPARI_TESTS_GOLDEN_DATES_H_

#include "date_draw.h"

namespace nimppari {

struct GoldenDate {
  TimeOfDay time;
  NameDay name_day;
};

inline constexpr GoldenDate kGoldenDates[] = {
#include "golden_dates.inc"
};

}  // namespace nimppari

#endif  // NIMPPARI_TESTS_GOLDEN_DATES_H_
