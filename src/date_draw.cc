// SPDX-License-Identifier: MIT
#include "date_draw.h"

#include "platform.h"

namespace nimppari {

uint32_t hundredths_since_midnight(TimeOfDay time) {
  return ((static_cast<uint32_t>(time.hour) * 60 + time.minute) * 60 + time.second) * 100 +
         time.hundredth;
}

void RandomSource::seed_from_clock() {
  seed(hundredths_since_midnight(platform::local_time_of_day()));
}

// Out of line: the DOS build would otherwise copy it into both of its callers.
[[gnu::noinline]] uint32_t RandomSource::next() {
  state_ += 0x9E3779B9u;
  uint32_t x = state_;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

uint32_t RandomSource::below(uint32_t n) {
  // 2^32 mod n: the outputs whose low half is under it would make low values more likely.
  const uint32_t threshold = (0u - n) % n;
  for (;;) {
    const uint64_t product = static_cast<uint64_t>(next()) * n;
    if (static_cast<uint32_t>(product) >= threshold) {
      return static_cast<uint32_t>(product >> 32);
    }
  }
}

}  // namespace nimppari
