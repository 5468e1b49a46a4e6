#include "base/local_time_zone.h"

#include <cstdlib>

namespace vardelle::base {

void settle_local_time_zone() {
    // Where glibc looks when TZ is unset (its TZDEFAULT); the leading colon names a file.
    ::setenv("TZ", ":/etc/localtime", /*overwrite=*/0);
}

}  // namespace vardelle::base
