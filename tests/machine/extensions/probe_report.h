#pragma once
// What a probe extension (tests/machine/programs/probe_extension.c) records about the calls
// it received, read through its export probe_report.
#include <dlfcn.h>

#include <cstdint>

namespace tarvel::test {

// The layout of ProbeReport in probe_extension.c.
struct ProbeReport {
  int32_t allocated, deallocated, started, stopped;
  int32_t lateClaim, breakpoint, directoryFits, directoryTight, reserved;
  char directory[512];
};

// The report of the probe loaded as `handle`; null when the library is no probe.
inline const ProbeReport* ProbeReportOf(void* handle) {
  if (!handle) return nullptr;
  auto report = reinterpret_cast<const ProbeReport* (*)()>(dlsym(handle, "probe_report"));
  return report ? report() : nullptr;
}

}  // namespace tarvel::test
