#include "cpu/cpu_host.h"

#include <ctime>

namespace tarvel {

namespace {
ICpuHost defaultHost;
ICpuHost* installed = &defaultHost;
}  // namespace

ICpuHost& CpuHost() { return *installed; }
void SetCpuHost(ICpuHost* host) { installed = host ? host : &defaultHost; }

int64_t ICpuHost::HostQlTime() {
  // Seconds from 1961-01-01 to 1970-01-01, plus the local zone's offset: the QL keeps local time.
  constexpr int64_t kEpochDifference = 283996800;
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return static_cast<int64_t>(now) + local.tm_gmtoff + kEpochDifference;
}

}  // namespace tarvel
