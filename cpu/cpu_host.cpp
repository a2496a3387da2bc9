#include "cpu/cpu_host.h"

#include <ctime>

#include "support/ql_time.h"

namespace tarvel {

namespace {
ICpuHost defaultHost;
ICpuHost* installed = &defaultHost;
}  // namespace

ICpuHost& CpuHost() { return *installed; }
void SetCpuHost(ICpuHost* host) { installed = host ? host : &defaultHost; }

int64_t ICpuHost::HostQlTime() {
  // The QL keeps local time: the host's seconds, the local zone's offset and the QL's epoch.
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return static_cast<int64_t>(now) + local.tm_gmtoff + kQlEpochToUnixSeconds;
}

}  // namespace tarvel
