/* A hardware extension for the loader's tests, built in several forms (see extra.cmake):
 *
 *   PROBE_START, PROBE_LENGTH  the range it claims (default 0x18090, 16 bytes)
 *   PROBE_NO_CLAIM             HW_Allocate succeeds without claiming a range
 *   PROBE_ALLOCATE_FAILS       HW_Allocate claims its range, then fails
 *   PROBE_NO_READREG           HW_ReadReg is missing
 *
 * Registers, from PROBE_START: +0 reads 0xA5; +1 write L: RequestInterrupt(L); +2 is left
 * unanswered; +3 write: SetAddressRange outside HW_Allocate, whose result +3 reads back;
 * +4 write N: DebuggerCall(N, 0x28000), whose result +4 reads back.
 * probe_report() tells the test what the emulator did to it.
 */
#include <string.h>
#include <tarvel/hw_extension.h>

#define EXPORT __attribute__((visibility("default")))

#ifndef PROBE_START
#define PROBE_START 0x18090
#endif
#ifndef PROBE_LENGTH
#define PROBE_LENGTH 16
#endif

typedef struct ProbeReport {
  int32_t allocated, deallocated, started, stopped;
  int32_t lateClaim;        /* SetAddressRange's answer outside HW_Allocate */
  int32_t breakpoint;       /* DebuggerCall's answer */
  int32_t directoryFits;    /* GetExtensionsDirectory with room */
  int32_t directoryTight;   /* GetExtensionsDirectory one byte short */
  int32_t reserved;         /* the reserved entry's answer */
  char directory[512];
} ProbeReport;

static const TarvelHwServices* services;
static ProbeReport report;

EXPORT const ProbeReport* probe_report(void) { return &report; }

EXPORT int32_t HW_Allocate(const TarvelHwServices* table, int32_t reserved) {
  char tight[512];
  (void)reserved;
  services = table;
  ++report.allocated;
  report.directoryFits = services->GetExtensionsDirectory(report.directory, sizeof report.directory);
  report.directoryTight = services->GetExtensionsDirectory(tight, (uint32_t)strlen(report.directory));
  report.reserved = services->Reserved();
#ifndef PROBE_NO_CLAIM
  services->SetAddressRange(PROBE_START, PROBE_LENGTH);
#endif
#ifdef PROBE_ALLOCATE_FAILS
  return 0;
#else
  return 1;
#endif
}

EXPORT void HW_Deallocate(void) { ++report.deallocated; }
EXPORT void HW_Start(int32_t zero) { report.started += 1 + zero; }
EXPORT void HW_Stop(int32_t zero) { report.stopped += 1 + zero; }

#ifndef PROBE_NO_READREG
EXPORT int32_t HW_ReadReg(uint32_t address, uint8_t* value) {
  switch (address - PROBE_START) {
    case 0: *value = 0xA5; return 1;
    case 3: *value = (uint8_t)report.lateClaim; return 1;
    case 4: *value = (uint8_t)report.breakpoint; return 1;
    default: return 0;
  }
}
#endif

EXPORT int32_t HW_WriteReg(uint32_t address, uint8_t value) {
  switch (address - PROBE_START) {
    case 1: services->RequestInterrupt(value); return 1;
    case 3: report.lateClaim = services->SetAddressRange(0x18000, 4); return 1;
    case 4: report.breakpoint = services->DebuggerCall(value, 0x28000); return 1;
    default: return 0;
  }
}
