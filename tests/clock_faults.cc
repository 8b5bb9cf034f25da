// SPDX-License-Identifier: MIT
// Stand-ins for clock_gettime and localtime_r in a test build of the program
// (nimppari_clock_faults, linked with -Wl,--wrap for both), so that the end-to-end tests can
// have the clock fail or read a fixed instant, and the local time fail, as no real system
// does on demand:
//   NIMPPARI_CLOCK=none                 clock_gettime fails (EPERM, as a sandbox's filter)
//   NIMPPARI_CLOCK=SECONDS.NANOSECONDS  clock_gettime reads that instant
//   NIMPPARI_LOCAL_TIME=none            localtime_r fails (EOVERFLOW, a year beyond struct tm)
// Any clock but CLOCK_REALTIME ends the run (SIGABRT): the time of day is the wall clock's,
// and a fixed instant must not pass for another clock's reading.
// Without them both calls go to the C library. Only C headers: the static build links this
// with musl.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// 32-bit glibc with a 64-bit time_t, and 32-bit musl (whose time_t is 64-bit since 1.2),
// name both functions apart from their 32-bit forms.
#if (defined(__GLIBC__) && defined(__USE_TIME_BITS64)) || \
    (!defined(__GLIBC__) && __SIZEOF_LONG__ == 4)
#define NIMPPARI_CLOCK_GETTIME __clock_gettime64
#define NIMPPARI_LOCALTIME_R __localtime64_r
#else
#define NIMPPARI_CLOCK_GETTIME clock_gettime
#define NIMPPARI_LOCALTIME_R localtime_r
#endif
#define NIMPPARI_JOIN(a, b) a##b
#define NIMPPARI_WRAPPED(prefix, name) NIMPPARI_JOIN(prefix, name)
#define REAL_CLOCK_GETTIME NIMPPARI_WRAPPED(__real_, NIMPPARI_CLOCK_GETTIME)
#define WRAP_CLOCK_GETTIME NIMPPARI_WRAPPED(__wrap_, NIMPPARI_CLOCK_GETTIME)
#define REAL_LOCALTIME_R NIMPPARI_WRAPPED(__real_, NIMPPARI_LOCALTIME_R)
#define WRAP_LOCALTIME_R NIMPPARI_WRAPPED(__wrap_, NIMPPARI_LOCALTIME_R)

extern "C" int REAL_CLOCK_GETTIME(clockid_t clock, timespec* now);
extern "C" int WRAP_CLOCK_GETTIME(clockid_t clock, timespec* now);
extern "C" tm* REAL_LOCALTIME_R(const time_t* seconds, tm* local);
extern "C" tm* WRAP_LOCALTIME_R(const time_t* seconds, tm* local);

extern "C" int WRAP_CLOCK_GETTIME(clockid_t clock, timespec* now) {
  if (clock != CLOCK_REALTIME) {
    abort();  // Not the wall clock: uptime or CPU time would draw the same date every day.
  }
  const char* const plan = getenv("NIMPPARI_CLOCK");
  if (plan == nullptr) {
    return REAL_CLOCK_GETTIME(clock, now);
  }
  if (strcmp(plan, "none") == 0) {
    errno = EPERM;
    return -1;
  }
  char* end = nullptr;
  const long long seconds = strtoll(plan, &end, 10);
  if (*end != '.') {
    abort();  // Not a plan.
  }
  const long nanoseconds = strtol(end + 1, &end, 10);
  if (*end != '\0') {
    abort();
  }
  now->tv_sec = static_cast<time_t>(seconds);
  now->tv_nsec = nanoseconds;
  return 0;
}

extern "C" tm* WRAP_LOCALTIME_R(const time_t* seconds, tm* local) {
  const char* const plan = getenv("NIMPPARI_LOCAL_TIME");
  if (plan == nullptr) {
    return REAL_LOCALTIME_R(seconds, local);
  }
  if (strcmp(plan, "none") != 0) {
    abort();  // Not a plan.
  }
  errno = EOVERFLOW;
  return nullptr;
}
