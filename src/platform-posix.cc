// SPDX-License-Identifier: MIT
// POSIX implementation of the platform interface.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"
#include "time_zone.h"

extern "C" const char __executable_start[];  // Start of the image, from the linker.

namespace nimppari {
namespace platform {
namespace {

constexpr size_t kMaxPieces = 4;

/// A reader that went away or a file-size limit must come back as an error number, not
/// end the program by a signal.
void ignore_write_signals() {
  static bool ignored = false;
  if (!ignored) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    ignored = true;
  }
}

}  // namespace

// wait() gives the parent the status's low byte only.
int process_status(uint32_t error_number) {
  return exit_status(error_number, StatusWidth::kByte);
}

Argument first_argument(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) {
    return Argument{false, {nullptr, 0}};
  }
  return Argument{true, {argv[1], strlen(argv[1])}};
}

TimeOfDay local_time_of_day() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    // No clock to read (a sandbox that forbids the call, a 32-bit kernel older than 5.1 past
    // 2038): the time of day is midnight, so the draw is at least the same on every such run.
    return TimeOfDay{0, 0, 0, 0};
  }
  read_tz_as_zone_file_first();
  const auto hundredth = static_cast<uint8_t>(now.tv_nsec / 10000000);
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) {
    // A clock beyond the years struct tm holds: the time of day in UTC.
    return time_of_day_from_seconds(now.tv_sec, hundredth);
  }
  // A leap second (tm_sec 60) counts as the last second of its minute.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return TimeOfDay{static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                   static_cast<uint8_t>(second), hundredth};
}

namespace {

/// Writes one batch of at most kMaxPieces pieces, continuing partial writes.
uint32_t write_batch(int fd, const ByteSpan* pieces, size_t count) {
  iovec vectors[kMaxPieces];
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i].size != 0) {
      vectors[used++] = iovec{const_cast<char*>(pieces[i].data), pieces[i].size};
    }
  }
  iovec* pending = vectors;
  while (used != 0) {
    const ssize_t written = writev(fd, pending, static_cast<int>(used));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return static_cast<uint32_t>(errno);
    }
    if (written == 0) {
      return EIO;  // No progress on a non-empty write: the rest would never get out.
    }
    size_t taken = static_cast<size_t>(written);
    while (used != 0 && taken >= pending->iov_len) {
      taken -= pending->iov_len;
      ++pending;
      --used;
    }
    if (used != 0) {
      pending->iov_base = static_cast<char*>(pending->iov_base) + taken;
      pending->iov_len -= taken;
    }
  }
  return 0;
}

}  // namespace

uint32_t write_all(Stream stream, const ByteSpan* pieces, size_t count) {
  ignore_write_signals();
  const int fd = stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  for (size_t start = 0; start < count; start += kMaxPieces) {
    const size_t batch = count - start < kMaxPieces ? count - start : kMaxPieces;
    const uint32_t error_number = write_batch(fd, pieces + start, batch);
    if (error_number != 0) {
      return error_number;
    }
  }
  return 0;
}

uint32_t finish_output(uint32_t write_error) {
  if (write_error != 0) {
    return write_error;
  }
  // Linux releases the descriptor even when close fails, EINTR included: never retry. An
  // interrupted close may have lost the deferred write, so it counts as a failure too. The
  // system call itself, because musl's close() turns EINTR into success.
  if (syscall(SYS_close, STDOUT_FILENO) != 0) {
    return static_cast<uint32_t>(errno);
  }
  return 0;
}

uint32_t code_place(const void* code) {
  uintptr_t address = reinterpret_cast<uintptr_t>(code);
#if defined(__thumb__)
  address &= ~uintptr_t{1};  // A Thumb return address carries the instruction set in bit 0.
#endif
  return static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(__executable_start));
}

}  // namespace platform
}  // namespace nimppari
