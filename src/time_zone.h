// SPDX-License-Identifier: MIT
// The one step the POSIX platform layer takes that depends on its C library: one
// implementation file per C library (time_zone-glibc.cc, time_zone-musl.cc), picked by the
// build.
#ifndef NIMPPARI_TIME_ZONE_H_
#define NIMPPARI_TIME_ZONE_H_

namespace nimppari {
namespace platform {

/// Makes the C library's localtime_r read the TZ environment variable as glibc reads it:
/// a value that names a zone file under /usr/share/zoneinfo (EST5EDT, NZ-CHAT, CET,
/// Europe/Helsinki) is that file, whatever it looks like; any other value is a POSIX rule.
/// Called before the first localtime_r; changes nothing but, where needed, TZ itself.
void read_tz_as_zone_file_first();

}  // namespace platform
}  // namespace nimppari

#endif  // NIMPPARI_TIME_ZONE_H_
