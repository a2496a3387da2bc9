/* An example hardware extension: a small register block at 0x18080 that a QL program can
 * identify, exchange a byte with, and ask for an interrupt.
 *
 *   0x18080-0x18083  ID         read   the letters "TVEX"
 *   0x18084          DATA       read/write  a byte register
 *   0x18085          DATA_NOT   read   the complement of DATA (computed by the extension)
 *   0x18086          INT_LEVEL  write  level 1-7: request an interrupt at that level
 *   0x18087          INT_STATUS read   bit 0: an interrupt was requested and not acknowledged
 *                               write  anything: acknowledge it
 *   0x18088          ACK_COUNT  read   interrupts acknowledged since the session started
 *   0x18089          SESSIONS   read   QL sessions started since the extension was loaded
 *   0x1808A-0x1808F             unanswered (the QL reads 0)
 *
 * A QL program receives the level-2 interrupt through QDOS's list of external interrupt
 * handlers (MT.LXINT): its handler tests INT_STATUS and writes it to acknowledge.
 *
 * Build: cc -shared -fPIC -I<include folder> example_extension.c -o example.so, and put
 * example.so in the "extensions" folder beside the tarvel program.
 */
#include <tarvel/hw_extension.h>

#define EXPORT __attribute__((visibility("default")))

enum {
  BASE = 0x18080,
  LENGTH = 16,
  REG_ID = BASE,
  REG_DATA = BASE + 4,
  REG_DATA_NOT = BASE + 5,
  REG_INT_LEVEL = BASE + 6,
  REG_INT_STATUS = BASE + 7,
  REG_ACK_COUNT = BASE + 8,
  REG_SESSIONS = BASE + 9
};

static const TarvelHwServices* services;
static uint8_t data;
static uint8_t interruptPending;
static uint8_t acknowledged;
static uint8_t sessions;

EXPORT int32_t HW_Allocate(const TarvelHwServices* table, int32_t reserved) {
  (void)reserved;
  services = table;
  data = 0;
  interruptPending = 0;
  acknowledged = 0;
  sessions = 0;
  return services->SetAddressRange(BASE, LENGTH);
}

EXPORT void HW_Deallocate(void) { services = 0; }

EXPORT void HW_Start(int32_t zero) {
  (void)zero;
  ++sessions;
  data = 0;
  interruptPending = 0;
  acknowledged = 0;
}

EXPORT void HW_Stop(int32_t zero) { (void)zero; }

EXPORT int32_t HW_ReadReg(uint32_t address, uint8_t* value) {
  static const char id[4] = {'T', 'V', 'E', 'X'};
  if (address >= REG_ID && address < REG_ID + 4) {
    *value = (uint8_t)id[address - REG_ID];
    return 1;
  }
  switch (address) {
    case REG_DATA: *value = data; return 1;
    case REG_DATA_NOT: *value = (uint8_t)~data; return 1;
    case REG_INT_STATUS: *value = interruptPending; return 1;
    case REG_ACK_COUNT: *value = acknowledged; return 1;
    case REG_SESSIONS: *value = sessions; return 1;
    default: return 0;
  }
}

EXPORT int32_t HW_WriteReg(uint32_t address, uint8_t value) {
  switch (address) {
    case REG_DATA:
      data = value;
      return 1;
    case REG_INT_LEVEL:
      if (value < 1 || value > 7 || !services) return 1;
      interruptPending = 1;
      services->RequestInterrupt(value);
      return 1;
    case REG_INT_STATUS:
      if (interruptPending) {
        interruptPending = 0;
        ++acknowledged;
      }
      return 1;
    default:
      return 0;
  }
}
