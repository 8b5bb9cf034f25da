// SPDX-License-Identifier: MIT
#include "date_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "golden_dates.h"

namespace nimppari {
namespace {

constexpr int kMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool real_date(const NameDay& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= kMonthLength[d.month];
}

/// Hands out scripted values and records each call's n.
struct ScriptedSource {
  std::vector<uint32_t> values;
  std::vector<uint32_t> calls;
  uint32_t below(uint32_t n) {
    calls.push_back(n);
    if (calls.size() > values.size()) {
      ADD_FAILURE() << "below() called more often than scripted";
      return 0;
    }
    return values[calls.size() - 1];
  }
};

/// Passes a RandomSource through and counts the calls.
struct CountingSource {
  RandomSource& source;
  uint64_t calls = 0;
  uint32_t below(uint32_t n) {
    ++calls;
    return source.below(n);
  }
};

TEST(IsRealDate, RefusesWhatLiesOutsideTheCalendar) {
  struct Case {
    uint32_t day;
    uint32_t month;
    bool real;
  };
  const Case cases[] = {
      {1, 1, true},           {31, 12, true}, {28, 2, true},  {29, 2, false},
      {31, 4, false},         {30, 4, true},  {0, 1, false},  {1, 0, false},
      {32, 1, false},         {1, 13, false}, {31, 0, false}, {0xFFFFFFFF, 1, false},
      {1, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_real_date(c.day, c.month), c.real) << c.day << "/" << c.month;
  }
}

TEST(DrawNameDay, RejectedPairIsRedrawnWholeDayFirst) {
  ScriptedSource source{{30, 10, 4, 10}, {}};
  const NameDay drawn = draw_name_day(source);
  EXPECT_EQ(drawn.day, 5);
  EXPECT_EQ(drawn.month, 11);
  EXPECT_EQ(source.calls, (std::vector<uint32_t>{31, 12, 31, 12}));
}

TEST(DrawNameDay, ReturnsEveryRealPairAndNoOther) {
  // The first attempt offers day/month; a rejected one is followed by 1/1.
  int rejected = 0;
  for (uint32_t day = 1; day <= 31; ++day) {
    for (uint32_t month = 1; month <= 12; ++month) {
      ScriptedSource source{{day - 1, month - 1, 0, 0}, {}};
      const NameDay drawn = draw_name_day(source);
      const bool real = static_cast<int>(day) <= kMonthLength[month];
      SCOPED_TRACE(testing::Message() << day << "/" << month);
      if (real) {
        EXPECT_EQ(drawn.day, day);
        EXPECT_EQ(drawn.month, month);
        EXPECT_EQ(source.calls.size(), 2u);
      } else {
        ++rejected;
        EXPECT_EQ(drawn.day, 1);
        EXPECT_EQ(drawn.month, 1);
        EXPECT_EQ(source.calls.size(), 4u);
      }
    }
  }
  EXPECT_EQ(rejected, 7);  // 31/4, 31/6, 31/9, 31/11, 29/2, 30/2, 31/2.
}

/// FNV-1a, 32 bits: folds one byte into `hash`.
constexpr uint32_t fnv1a(uint32_t hash, uint8_t byte) {
  return (hash ^ byte) * 16777619u;
}

TEST(DrawNameDay, EveryTimeOfDayGivesARealDateUniformly) {
  constexpr uint32_t kTimesOfDay = 24u * 60 * 60 * 100;
  uint32_t counts[13][32] = {};
  uint64_t calls = 0;
  uint32_t digest = 2166136261u;  // FNV-1a's offset basis.
  for (uint32_t t = 0; t < kTimesOfDay; ++t) {
    RandomSource random;
    random.seed(t);
    CountingSource counting{random};
    const NameDay drawn = draw_name_day(counting);
    calls += counting.calls;
    ASSERT_TRUE(real_date(drawn)) << "time " << t << ": " << int{drawn.day} << "/"
                                  << int{drawn.month};
    ++counts[drawn.month][drawn.day];
    digest = fnv1a(fnv1a(digest, drawn.day), drawn.month);
  }
  // Every date of every time of day, in order: a change of the generator that moves the date
  // of even one time of day changes this.
  EXPECT_EQ(digest, 0xBD3B6DEDu) << "the dates drawn differ from the pinned ones";
  const double expected = kTimesOfDay / 365.0;
  double chi_square = 0;
  int dates_seen = 0;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= kMonthLength[month]; ++day) {
      dates_seen += counts[month][day] != 0;
      const double diff = counts[month][day] - expected;
      chi_square += diff * diff / expected;
    }
  }
  EXPECT_EQ(dates_seen, 365);
  // 364 degrees of freedom: mean 364, standard deviation 27; this bound is six of them.
  EXPECT_LT(chi_square, 364 + 6 * 27.0);
  // Two calls an attempt; 372/365 attempts on average.
  EXPECT_NEAR(static_cast<double>(calls) / 2 / kTimesOfDay, 372.0 / 365.0, 5e-4);
}

TEST(DrawNameDay, MatchesTheGoldenTable) {
  for (const GoldenDate& golden : kGoldenDates) {
    RandomSource random;
    random.seed(hundredths_since_midnight(golden.time));
    const NameDay drawn = draw_name_day(random);
    EXPECT_EQ(drawn.day, golden.name_day.day)
        << int{golden.time.hour} << ":" << int{golden.time.minute} << ":" << int{golden.time.second}
        << "." << int{golden.time.hundredth};
    EXPECT_EQ(drawn.month, golden.name_day.month);
  }
  EXPECT_GE(std::size(kGoldenDates), 8u);
}

TEST(RandomSource, BelowIsUniform) {
  for (const uint32_t n : {2u, 3u, 7u, 12u, 31u, 100u}) {
    RandomSource random;
    random.seed(4321);
    std::vector<uint32_t> counts(n);
    const uint32_t draws = 20000 * n;
    for (uint32_t i = 0; i < draws; ++i) {
      const uint32_t value = random.below(n);
      ASSERT_LT(value, n);
      ++counts[value];
    }
    double chi_square = 0;
    for (const uint32_t count : counts) {
      const double diff = count - 20000.0;
      chi_square += diff * diff / 20000.0;
    }
    const double dof = n - 1;
    EXPECT_LT(chi_square, dof + 6 * std::sqrt(2 * dof) + 10) << "n = " << n;
  }
}

TEST(RandomSource, NextIsPinnedToTheBit) {
  struct Case {
    uint32_t seed;
    uint32_t first;
    uint32_t second;
  };
  const Case cases[] = {
      {0, 0x01FCE552u, 0x04F8D29Eu},          {1, 0x9F505634u, 0x43C5316Au},
      {4529679, 0x49465677u, 0xC55FB7DBu},     // 12:34:56.79
      {8639999, 0x94D4E905u, 0x4A6803B9u},     // 23:59:59.99, the last time of day.
      {1640531527, 0x00000000u, 0x01FCE552u},  // The first step makes the counter 0.
  };
  for (const Case& c : cases) {
    RandomSource random;
    random.seed(c.seed);
    EXPECT_EQ(random.next(), c.first) << "seed " << c.seed;
    EXPECT_EQ(random.next(), c.second) << "seed " << c.seed;
  }
}

TEST(RandomSource, BelowKnownAnswersAtTheRejectionBound) {
  // 2^32 mod 31 and 2^32 mod 12 are both 4: an output whose low half of output * n is 4 is
  // the first one taken, 3 (or 0) the last one redrawn. The states were found by running the
  // mix backwards from such outputs; `then` is the next output, which shows how many
  // outputs below() used.
  struct Case {
    uint32_t state;
    uint32_t n;
    uint32_t low_half;  // Of the first output * n.
    uint32_t value;
    uint32_t then;
  };
  const Case cases[] = {
      {2347188194, 31, 4, 30, 0xCCF7A070u},  // Taken: its high half, 30.
      {1618526852, 31, 3, 25, 0x2A9FD525u},  // Redrawn: its high half, 7, is not used.
      {2936851112, 12, 4, 2, 0xAFF55C3Eu},   // Taken.
      {1199409068, 12, 0, 5, 0xEEBF37ADu},   // Redrawn: its high half, 3, is not used.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << ", n " << c.n);
    RandomSource probe;
    probe.seed(c.state);
    ASSERT_EQ(static_cast<uint32_t>(static_cast<uint64_t>(probe.next()) * c.n), c.low_half);
    RandomSource random;
    random.seed(c.state);
    EXPECT_EQ(random.below(c.n), c.value);
    EXPECT_EQ(random.next(), c.then);
  }
}

TEST(RandomSource, BelowLargeNCoversTheRangeEvenly) {
  // Just over 2^31: half of all outputs fall under the rejection threshold.
  constexpr uint32_t kN = 0x80000001u;
  RandomSource random;
  random.seed(99);
  uint32_t upper_half = 0;
  constexpr uint32_t kDraws = 200000;
  for (uint32_t i = 0; i < kDraws; ++i) {
    const uint32_t value = random.below(kN);
    ASSERT_LT(value, kN);
    upper_half += value >= kN / 2;
  }
  EXPECT_NEAR(upper_half, kDraws / 2.0, 5 * std::sqrt(kDraws / 4.0));
}

TEST(RandomSource, BelowOneIsAlwaysZero) {
  RandomSource random;
  random.seed(0);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(random.below(1), 0u);
  }
}

TEST(RandomSource, SameSeedSameStreamAndNeighbouringSeedsDiffer) {
  RandomSource a;
  RandomSource b;
  RandomSource c;
  a.seed(1234567);
  b.seed(1234567);
  c.seed(1234568);
  int differing = 0;
  for (int i = 0; i < 64; ++i) {
    const uint32_t value = a.next();
    EXPECT_EQ(value, b.next());
    differing += value != c.next();
  }
  EXPECT_EQ(differing, 64);
}

TEST(HundredthsSinceMidnight, CountsFromMidnight) {
  struct Case {
    TimeOfDay time;
    uint32_t hundredths;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0},           {{0, 0, 0, 99}, 99},    {{0, 0, 1, 0}, 100},
      {{0, 1, 0, 0}, 6000},        {{1, 0, 0, 0}, 360000}, {{12, 34, 56, 78}, 4529678},
      {{23, 59, 59, 99}, 8639999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hundredths_since_midnight(c.time), c.hundredths);
  }
}

TEST(TimeOfDayFromSeconds, WrapsIntoTheDayForAnySign) {
  struct Case {
    int64_t seconds;
    TimeOfDay time;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 42}},
      {86399, {23, 59, 59, 42}},
      {86400, {0, 0, 0, 42}},
      {45296, {12, 34, 56, 42}},
      {-1, {23, 59, 59, 42}},                    // One second before a midnight.
      {-86400, {0, 0, 0, 42}},                   // Whole days back.
      {-86400 - 3600, {23, 0, 0, 42}},           // An hour before the midnight a day back.
      {-4607366400000000001, {23, 59, 59, 42}},  // Far beyond the years struct tm holds.
      {INT64_MIN, {8, 29, 52, 42}},
      {INT64_MAX, {15, 30, 7, 42}},
  };
  for (const Case& c : cases) {
    const TimeOfDay time = time_of_day_from_seconds(c.seconds, 42);
    EXPECT_EQ(time.hour, c.time.hour) << c.seconds;
    EXPECT_EQ(time.minute, c.time.minute) << c.seconds;
    EXPECT_EQ(time.second, c.time.second) << c.seconds;
    EXPECT_EQ(time.hundredth, c.time.hundredth) << c.seconds;
  }
}

}  // namespace
}  // namespace nimppari
