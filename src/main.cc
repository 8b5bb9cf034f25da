// SPDX-License-Identifier: MIT
// nimppari: announces a random Finnish name day for the name on the command line.
#include "announcement.h"
#include "date_draw.h"
#include "platform.h"

namespace nimppari {
namespace {

/// Writes the whole announcement line to standard output; returns 0 or the error number.
uint32_t write_announcement(Argument name, NameDay name_day) {
  char tail[kLineTailCapacity];
  const ByteSpan pieces[] = {name.bytes, {tail, compose_line_tail(name.present, name_day, tail)}};
  return platform::write_all(platform::Stream::kOutput, pieces, 2);
}

/// The run's one test of its output. Kept out of line so that its return address, the code
/// just after the test, names the place in the failure report.
[[gnu::noinline]] bool output_failed(uint32_t error_number, uint32_t* place) {
  *place = platform::code_place(__builtin_return_address(0));
  return error_number != 0;
}

/// Reports a failed line on standard output while it is still open, on standard error when
/// it is closed or that fails too.
void report_failure(uint32_t error_number, uint32_t place, bool output_open) {
  char report[kErrorReportCapacity];
  const ByteSpan piece = {report, compose_error_report(error_number, place, report)};
  if (!output_open || platform::write_all(platform::Stream::kOutput, &piece, 1) != 0) {
    platform::write_all(platform::Stream::kError, &piece, 1);
  }
}

}  // namespace
}  // namespace nimppari

int main(int argc, char** argv) {
  using namespace nimppari;
  RandomSource source;
  source.seed_from_clock();
  const NameDay name_day = draw_name_day(source);
  const uint32_t write_error = write_announcement(platform::first_argument(argc, argv), name_day);
  const uint32_t error_number = platform::finish_output(write_error);
  uint32_t place = 0;
  if (output_failed(error_number, &place)) {
    report_failure(error_number, place, /*output_open=*/write_error != 0);
  }
  return platform::process_status(error_number);
}
