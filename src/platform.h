// SPDX-License-Identifier: MIT
// The one interface between the program and its operating system. Each platform has one
// implementation file (platform-posix.cc, ...); the build picks it, and nothing else in
// the program includes a system header.
#ifndef NIMPPARI_PLATFORM_H_
#define NIMPPARI_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>

#include "announcement.h"
#include "date_draw.h"

namespace nimppari {
namespace platform {

/// The exit status of a run whose output ended with `error_number` (0: all written), as
/// this system's parent process reads it (exit_status at this system's width).
int process_status(uint32_t error_number);

/// The two streams the program writes to.
enum class Stream { kOutput, kError };

/// The first command-line argument as the platform delivers it. `argc` and `argv` are what
/// the process entry received; a platform with a better source of the command line may
/// ignore them. The bytes stay valid until the program ends.
Argument first_argument(int argc, char** argv);

/// The current local time of day, as the C library reads the TZ environment variable; midnight
/// (00:00:00.00) when the system's clock cannot be read.
TimeOfDay local_time_of_day();

/// Hands all the bytes of `pieces`, in order, to the system for `stream`: partial writes
/// are continued and interrupted ones retried. Returns 0 once every byte has been taken,
/// otherwise the platform's (nonzero) error number; bytes after the failure are not written.
uint32_t write_all(Stream stream, const ByteSpan* pieces, size_t count);

/// Ends the line's output. After a whole line (`write_error` 0), where the system can report
/// an error it deferred to the close (a network or FUSE file system's full disk, say),
/// closes standard output and returns 0 or the close's (nonzero) error number; the report of
/// such an error goes to standard error. After a failed line returns `write_error` and
/// leaves standard output open for the report.
uint32_t finish_output(uint32_t write_error);

/// Where `code` lies in the program's image, stable from run to run: on flat-memory
/// platforms the offset from the image's start, on DOS segment:offset in the high and low
/// halves.
uint32_t code_place(const void* code);

}  // namespace platform
}  // namespace nimppari

#endif  // NIMPPARI_PLATFORM_H_
