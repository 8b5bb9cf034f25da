// SPDX-License-Identifier: MIT
// GOLDEN.COM: the DOS build of the core against the golden table. Without an argument it
// prints every row of the table as this build draws it ("HH:MM:SS.hh D/M", the format of
// golden_dates.txt) and exits with the number of rows that differ from the table. With
// the argument NOW it prints the DOS time of day and the date drawn from it, which is what
// NIMPPARI.COM draws when started at that moment. It reads the time itself, not through the
// platform layer, so that a fault there shows as another date.
#include "date_draw.h"
#include "dos/int21.h"
#include "golden_dates.h"
#include "platform.h"

namespace nimppari {
namespace {

/// Appends `value` as exactly two decimal digits.
char* append_two_digits(char* out, uint8_t value) {
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

/// Appends `value` (1 to 31) in plain decimal.
char* append_number(char* out, uint8_t value) {
  if (value >= 10) {
    return append_two_digits(out, value);
  }
  *out++ = static_cast<char>('0' + value);
  return out;
}

NameDay draw_at(TimeOfDay time) {
  RandomSource source;
  source.seed(hundredths_since_midnight(time));
  return draw_name_day(source);
}

/// Writes "HH:MM:SS.hh D/M" and CR LF; returns false when the write failed.
bool print_row(TimeOfDay time, NameDay name_day) {
  char row[24];
  char* out = append_two_digits(row, time.hour);
  *out++ = ':';
  out = append_two_digits(out, time.minute);
  *out++ = ':';
  out = append_two_digits(out, time.second);
  *out++ = '.';
  out = append_two_digits(out, time.hundredth);
  *out++ = ' ';
  out = append_number(out, name_day.day);
  *out++ = '/';
  out = append_number(out, name_day.month);
  *out++ = '\r';
  *out++ = '\n';
  const ByteSpan piece = {row, static_cast<size_t>(out - row)};
  return platform::write_all(platform::Stream::kOutput, &piece, 1) == 0;
}

/// The DOS time of day (AH=2Ch: hours and minutes in CH and CL, seconds and hundredths in
/// DH and DL).
TimeOfDay dos_time_of_day() {
  dos::Registers regs{0x2C00, 0, 0, 0};
  dos::int21(regs);
  return TimeOfDay{static_cast<uint8_t>(regs.cx >> 8), static_cast<uint8_t>(regs.cx & 0xFF),
                   static_cast<uint8_t>(regs.dx >> 8), static_cast<uint8_t>(regs.dx & 0xFF)};
}

bool is_now(Argument argument) {
  const ByteSpan& word = argument.bytes;
  return argument.present && word.size == 3 && (word.data[0] | 0x20) == 'n' &&
         (word.data[1] | 0x20) == 'o' && (word.data[2] | 0x20) == 'w';
}

}  // namespace
}  // namespace nimppari

int main(int argc, char** argv) {
  using namespace nimppari;
  if (is_now(platform::first_argument(argc, argv))) {
    const TimeOfDay now = dos_time_of_day();
    return print_row(now, draw_at(now)) && platform::finish_output(0) == 0 ? 0 : 255;
  }
  int differing = 0;
  for (const GoldenDate& golden : kGoldenDates) {
    const NameDay drawn = draw_at(golden.time);
    if (!print_row(golden.time, drawn)) {
      return 255;
    }
    if (drawn.day != golden.name_day.day || drawn.month != golden.name_day.month) {
      ++differing;
    }
  }
  // Closed before the end, as NIMPPARI.COM does: an emulator may trip over a written file
  // that DOS closes when the program ends.
  return platform::finish_output(0) == 0 ? differing : 255;
}
