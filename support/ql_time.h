#pragma once
// The QL's epoch: QDOS dates and the ZX8302's clock count seconds from 1961-01-01 00:00 in
// the QL's local time.
#include <cstdint>

namespace tarvel {

// Seconds from 1961-01-01 to 1970-01-01 (the host's epoch): 9 years with 2 leap days.
inline constexpr int64_t kQlEpochToUnixSeconds = 283996800;
static_assert(kQlEpochToUnixSeconds == (9 * 365 + 2) * 86400LL);

}  // namespace tarvel
