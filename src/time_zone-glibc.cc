// SPDX-License-Identifier: MIT
// glibc already reads TZ as a zone file's name before reading it as a POSIX rule.
#include "time_zone.h"

namespace nimppari {
namespace platform {

void read_tz_as_zone_file_first() {}

}  // namespace platform
}  // namespace nimppari
