/* Hardware extensions for Tarvel: emulated hardware added to the QL without changing the
 * emulator.
 *
 * An extension is a shared library (ELF .so) placed in the folder "extensions" beside the
 * tarvel program (and beside tarvel-headless). At start-up the emulator loads every library
 * there, by its absolute path, and binds it through the functions below, which the library
 * exports with C linkage (compile the library with -fPIC; in C++ declare them extern "C"):
 *
 *   int32_t HW_Allocate(const TarvelHwServices* services, int32_t reserved)      required
 *       Called once, after loading. `reserved` is 0. The extension keeps `services` (it
 *       stays valid until HW_Deallocate) and must claim its QL addresses with
 *       services->SetAddressRange. Returns non-zero on success; 0 refuses the extension.
 *   void    HW_Deallocate(void)                                                  optional
 *       At program exit, when the extension had claimed a range (also when the emulator
 *       drops it after a range was claimed).
 *   void    HW_Start(int32_t zero)                                               optional
 *       At the start of every QL session, before the machine reset.
 *   void    HW_Stop(int32_t zero)                                                optional
 *       At the end of every QL session.
 *   int32_t HW_ReadReg(uint32_t address, uint8_t* value)                         required
 *       A byte read in the claimed range: store the byte and return non-zero, or return 0
 *       to leave the address unhandled (the QL then reads 0).
 *   int32_t HW_WriteReg(uint32_t address, uint8_t value)                         required
 *       A byte written in the claimed range: non-zero when the extension consumed it.
 *
 * Which addresses reach an extension: byte accesses to the QL's I/O area (0x18000-0x1FFFF,
 * and the further I/O windows of the configured machine, such as the Aurora card's) that the
 * built-in chips leave unanswered. The ZX8302 answers 0x18000-0x18003 and 0x18020-0x18023, the
 * display 0x18063 (and 0x18043 with the Aurora card), the sampled-sound device takes writes
 * from 0x18100 up while it is open, and SMSQ sessions use 0x1C000 up; 0x18080-0x180FF is free
 * on every machine. Word and long accesses arrive as bytes, high byte first. Claims of
 * different extensions never overlap.
 *
 * Interrupts: services->RequestInterrupt(2) raises the ZX8302's external interrupt (pending
 * bit 4 of PC_INTR at 0x18021); QDOS serves it through its list of external interrupt
 * handlers (MT.LXINT) and clears it by writing PC_INTR. Levels 1 and 3-6 are presented to the
 * processor until it takes an interrupt at that level (the QL ROMs ignore them); level 7 is
 * the non-maskable interrupt, taken once. Other levels are ignored.
 *
 * Every entry point is called on the emulator's main thread, and the services must be called
 * on it too: from inside the entry points above.
 */
#ifndef TARVEL_HW_EXTENSION_H
#define TARVEL_HW_EXTENSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The emulator's services, in this order. */
typedef struct TarvelHwServices {
  /* Claims the QL addresses [start, start + length) for this extension. 1 when accepted; 0
   * when length is 0, when the range overlaps another extension's, or when called at any time
   * other than inside HW_Allocate. A later accepted call replaces the earlier claim. */
  int32_t (*SetAddressRange)(uint32_t start, uint32_t length);
  /* Requests a processor interrupt at level 1 to 7 (see above); other levels are ignored. */
  void (*RequestInterrupt)(int32_t level);
  /* The same operation again. */
  void (*RequestInterruptAgain)(int32_t level);
  /* Reserved: returns 0. */
  int32_t (*Reserved)(void);
  /* Sets code breakpoint `number` at QL `address` in the debugger (loading it when needed):
   * the low byte of the debugger's answer, or 0 when the debugger cannot be loaded. */
  int32_t (*DebuggerCall)(int32_t number, uint32_t address);
  /* Copies the extensions folder's absolute path, without a trailing '/', zero-terminated,
   * into buffer: 1 when it fits in size bytes, 0 otherwise (buffer untouched). */
  int32_t (*GetExtensionsDirectory)(char* buffer, uint32_t size);
} TarvelHwServices;

/* The entry points' types, for the emulator and for checking an extension's declarations. */
typedef int32_t (*TarvelHwAllocateFunction)(const TarvelHwServices* services, int32_t reserved);
typedef void (*TarvelHwDeallocateFunction)(void);
typedef void (*TarvelHwStartFunction)(int32_t zero);
typedef void (*TarvelHwStopFunction)(int32_t zero);
typedef int32_t (*TarvelHwReadRegFunction)(uint32_t address, uint8_t* value);
typedef int32_t (*TarvelHwWriteRegFunction)(uint32_t address, uint8_t value);

#ifdef __cplusplus
}
#endif

#endif /* TARVEL_HW_EXTENSION_H */
