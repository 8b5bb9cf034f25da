// SPDX-License-Identifier: MIT
// A stand-in for writev in a test build of the program (nimppari_write_faults, linked with
// -Wl,--wrap=writev), so that the end-to-end tests can have the system take part of a
// write, take nothing, or fail. The plan is NIMPPARI_WRITE_FAULTS: one step per call, in
// order, separated by commas:
//   N        take at most N bytes (the system's writev with the first N bytes); 0 returns 0
//   EINTR, EPERM, EIO, ENOSPC   fail with that error, taking nothing
// The last step, when it ends in '*', holds for every later call too. Calls past the plan,
// and every call without one, go to the system's writev. Only C headers: the static build
// links this with musl.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

extern "C" ssize_t __real_writev(int fd, const iovec* vectors, int count);
extern "C" ssize_t __wrap_writev(int fd, const iovec* vectors, int count);

namespace {

/// More calls than any plan needs: a write loop that makes no progress is stopped here
/// rather than left to fill a pipe nobody reads until the program ends.
constexpr int kMaxCalls = 200;
constexpr int kMaxVectors = 16;

struct Fault {
  const char* name;
  int error_number;
};
constexpr Fault kFaults[] = {{"EINTR", EINTR}, {"EPERM", EPERM}, {"EIO", EIO}, {"ENOSPC", ENOSPC}};

int calls_made = 0;

/// The step of `plan` for call `call` (from 0) in [*begin, *end), without its '*'; false
/// when the plan has none for it.
bool find_step(const char* plan, int call, const char** begin, const char** end) {
  const char* step = plan;
  for (int index = 0;; ++index) {
    const char* step_end = strchr(step, ',');
    if (step_end == nullptr) {
      step_end = step + strlen(step);
    }
    const bool repeated = step_end != step && step_end[-1] == '*';
    if (index == call || (repeated && index < call && *step_end == '\0')) {
      *begin = step;
      *end = repeated ? step_end - 1 : step_end;
      return step != step_end;
    }
    if (*step_end == '\0') {
      return false;
    }
    step = step_end + 1;
  }
}

/// The system's writev with no more than `limit` bytes of `vectors`.
ssize_t write_at_most(int fd, const iovec* vectors, int count, size_t limit) {
  iovec taken[kMaxVectors];
  int used = 0;
  for (int i = 0; i < count && used < kMaxVectors && limit != 0; ++i) {
    const size_t size = vectors[i].iov_len < limit ? vectors[i].iov_len : limit;
    taken[used++] = iovec{vectors[i].iov_base, size};
    limit -= size;
  }
  return __real_writev(fd, taken, used);
}

}  // namespace

extern "C" ssize_t __wrap_writev(int fd, const iovec* vectors, int count) {
  const int call = calls_made++;
  if (call >= kMaxCalls) {
    abort();
  }
  const char* plan = getenv("NIMPPARI_WRITE_FAULTS");
  const char* begin = nullptr;
  const char* end = nullptr;
  if (plan == nullptr || !find_step(plan, call, &begin, &end)) {
    return __real_writev(fd, vectors, count);
  }
  const auto length = static_cast<size_t>(end - begin);
  if (*begin >= '0' && *begin <= '9') {
    char* number_end = nullptr;
    const unsigned long limit = strtoul(begin, &number_end, 10);
    if (number_end != end) {
      abort();  // Not a step of the plan.
    }
    return limit == 0 ? 0 : write_at_most(fd, vectors, count, limit);
  }
  for (const Fault& fault : kFaults) {
    if (strlen(fault.name) == length && strncmp(fault.name, begin, length) == 0) {
      errno = fault.error_number;
      return -1;
    }
  }
  abort();  // Not a step of the plan.
}
