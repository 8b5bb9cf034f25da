// SPDX-License-Identifier: MIT
// musl reads a TZ that looks like a POSIX rule (a name, then a digit or a sign: EST5EDT,
// NZ-CHAT) as that rule, where glibc first looks for a zone file of that name and finds one.
// musl reads a TZ of ":" and an absolute path as that file, always: a TZ that names a zone
// file is handed to it in that form, and musl's own reader does the rest.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "time_zone.h"

namespace nimppari {
namespace platform {
namespace {

constexpr char kSettingStart[] = "TZ=:";
constexpr char kZoneDirectory[] = "/usr/share/zoneinfo/";

/// True when `path` is a file that begins as a compiled zone file does, as glibc demands
/// before it takes TZ for a file.
bool is_zone_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char magic[4];
  const bool zone_file =
      read(fd, magic, sizeof magic) == sizeof magic && memcmp(magic, "TZif", sizeof magic) == 0;
  close(fd);
  return zone_file;
}

}  // namespace

void read_tz_as_zone_file_first() {
  const char* const tz = getenv("TZ");
  // Unset, empty, ":..." and absolute paths: both libraries read them alike already.
  if (tz == nullptr || tz[0] == '\0' || tz[0] == ':' || tz[0] == '/') {
    return;
  }
  // putenv keeps the buffer as the environment's entry, so it lives as long as the program.
  static char setting[sizeof kSettingStart + sizeof kZoneDirectory + PATH_MAX];
  const size_t tz_length = strlen(tz);
  const size_t start_length = sizeof kSettingStart - 1;
  const size_t directory_length = sizeof kZoneDirectory - 1;
  if (start_length + directory_length + tz_length >= sizeof setting) {
    return;  // Longer than any path: no file, a POSIX rule if anything.
  }
  memcpy(setting, kSettingStart, start_length);
  memcpy(setting + start_length, kZoneDirectory, directory_length);
  memcpy(setting + start_length + directory_length, tz, tz_length + 1);
  char* const path = setting + start_length;
  if (is_zone_file(path)) {
    putenv(setting);  // TZ is set, so musl replaces its entry in place: no allocation.
  }
}

}  // namespace platform
}  // namespace nimppari
