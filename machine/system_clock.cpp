/*
 * Provides the host's current time in seconds since 1970 and the local zone's offset from UTC.
 */
#include <ctime>

#include "machine/chips/chip_interfaces.h"

namespace tarvel {

int64_t CSystemClock::SecondsSince1970() const { return static_cast<int64_t>(std::time(nullptr)); }

int32_t CSystemClock::LocalOffsetSeconds() const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace tarvel
