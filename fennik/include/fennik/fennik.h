#pragma once
// The contract between the emulator and the debugger library libfennik.so.
//
// The library knows nothing of the emulator's internals. The emulator loads it by absolute
// path, looks up its single export `CreateDebugger`, and drives the returned object through
// `IFennik`; the library reaches the emulated machine only through the callback table the
// emulator hands to `Initialize`. Neither side frees memory that the other allocated: texts
// passed across are copied by the receiver.
//
// Everything runs on the emulator's main thread; a debugging session (`Enter`) is a modal
// loop on that thread while the emulation is suspended.
#include <cstdint>

namespace fennik {

// The word the library writes at code breakpoints; the emulator serves it as a host call.
inline constexpr uint16_t kBreakpointOpcode = 0xAE21;

// The processor state exchanged by GetState/SetState (host byte order). The active stack
// pointer is the one selected by SR's S bit; GetState fills both from the live A7 and the
// saved other one.
struct RegisterRecord {
  uint32_t d[8];
  uint32_t a[7];  // A0-A6
  uint32_t usp;
  uint32_t ssp;
  uint32_t pc;                  // a QL address
  const char* exceptionText;    // the last exception, or null; filled by GetState only
  uint16_t sr;
};

// One symbol for AddSymbols/RemoveSymbols: the name is copied by the library.
struct SymbolRecord {
  const char* name;
  uint32_t address;
  uint32_t extent;  // bytes covered, from address
};

// Memory regions described by DefineRegion (kind 0 resets the map).
enum RegionKind : int32_t {
  kRegionReset = 0,
  kRegionRom = 1,
  kRegionRam = 2,
  kRegionIo = 3,
  kRegionScreen = 4,
  kRegionOther = 5,
};

// Access kinds reported by the memory access watch: the low three bits are the size in bytes,
// bit 3 marks a read and bit 4 a write.
enum AccessKind : int32_t {
  kAccessReadByte = 0x09,
  kAccessReadWord = 0x0A,
  kAccessReadLong = 0x0C,
  kAccessWriteByte = 0x11,
  kAccessWriteWord = 0x12,
  kAccessWriteLong = 0x14,
};

// Result of the Step callback while the emulation is being stopped.
inline constexpr int32_t kStepRefused = -9000;

// The emulator's callbacks, in this order. `size` is sizeof(CallbackTable); the library uses
// only the entries the size covers and treats a null entry as "not offered".
struct CallbackTable {
  uint32_t size;
  int32_t (*GetState)(RegisterRecord* registers);
  int32_t (*SetState)(const RegisterRecord* registers);
  // Copies QL memory to the host; bytes beyond the memory top read as zero.
  int32_t (*ReadMemory)(void* destination, uint32_t address, uint32_t length);
  // Copies host bytes into QL memory; bytes beyond the memory top are dropped, I/O untouched.
  int32_t (*WriteMemory)(const void* source, uint32_t address, uint32_t length);
  // Executes exactly one instruction; kStepRefused while a session stop is pending.
  int32_t (*Step)();
  // Runs one of the emulator's own commands ("jobs", "channels", ...); unknown names do nothing.
  int32_t (*Command)(const char* name, const char* const* arguments, int32_t count);
  int32_t (*Reserved)();  // always -1
  // Kind 1 switches the memory access watch on or off; other kinds are ignored.
  int32_t (*SetWatch)(int32_t kind, int32_t on);
};

class IFennik {
 public:
  // Slot 0: stores the handles and the callbacks (the table must outlive the object), then Reset.
  virtual int32_t Initialize(void* libraryHandle, void* mainWindow, const CallbackTable* callbacks,
                             uint16_t breakpointOpcode) = 0;
  // Slot 1: clears every breakpoint and forgets a pending run-to target.
  virtual void Reset() = 0;
  // Slot 2: frees everything the object owns, and the object itself.
  virtual void Destroy() = 0;
  // Slot 3: a debugging session. Reason 1: the breakpoint opcode was executed at PC.
  // A call during a session only records that a re-entry was requested.
  virtual void Enter(int32_t reason, const char* message) = 0;
  // Slot 4: a code breakpoint; number -1 takes the first free of 0-49. Low byte 1 = set.
  virtual uint16_t SetBreakpoint(int32_t number, uint32_t address, const char* label) = 0;
  virtual int32_t Reserved5() = 0;  // -1
  // Slot 6: id 3 gives the IDisasm68k part, kScriptInterfaceId the IFennikScript part; anything
  // else gives null and -1.
  virtual int32_t QueryInterface(int32_t id, void** result) = 0;
  // Slots 7, 8: append to the console.
  virtual void Print(const char* text) = 0;
  virtual void PrintLine(const char* text) = 0;
  virtual void Reserved9() = 0;
  virtual void Reserved10() = 0;
  // Slot 11: evaluates an expression (blanks and tabs are ignored); 0 = success. On failure,
  // with `report` set, "Error in expression" is printed.
  virtual int32_t Evaluate(const char* text, int32_t* value, bool report) = 0;
  // Slot 12: kind 0 forgets all regions and sets the memory size to start + end; kinds 1-5
  // append the region [start, end).
  virtual void DefineRegion(uint32_t start, uint32_t end, int32_t kind) = 0;
  // Slot 13: adds symbols; one with the address of an existing symbol replaces it.
  virtual void AddSymbols(const SymbolRecord* records, int32_t count) = 0;
  // Slot 14: removes every symbol whose address lies in [address, address + extent).
  virtual void RemoveSymbols(const SymbolRecord* record) = 0;
  // Slot 15: an access seen by the memory access watch; true = stop after the instruction.
  virtual bool CheckMemoryBreakpoint(uint32_t address, int32_t kind, uint32_t value) = 0;

 protected:
  ~IFennik() = default;  // destroyed through Destroy()
};

// The window's panes report the mouse through these.
class IMouseListener {
 public:
  // The pointer rests on `word` of the disassembly row at `rowAddress` whose text is `rowText`.
  virtual void PointerOnCodeWord(const char* word, uint32_t rowAddress, const char* rowText) = 0;
  // A mouse message for the tooltip (the window's own message code and position).
  virtual void RelayMouseMessage(int32_t message, int32_t x, int32_t y) = 0;
  // `word` of pane `pane` (0 disassembly, 1 registers, 2 stack, 3 console) was double-clicked.
  virtual void WordDoubleClicked(int32_t pane, const char* word, uint32_t rowAddress) = 0;

 protected:
  ~IMouseListener() = default;
};

inline constexpr int32_t kDisasmInterfaceId = 3;

class IDisasm68k {
 public:
  // Disassembles the instruction at `address`. `bytes` holds at least 10 bytes starting at the
  // instruction, or is null: the bytes are then read through ReadMemory. At most `textSize`
  // bytes (terminating NUL included) are written to `text`; the instruction's length in bytes
  // goes to `length` when it is not null. Returns 0.
  virtual int32_t Disassemble(const uint8_t* bytes, uint32_t address, char* text, uint32_t textSize,
                              uint32_t* length) = 0;

 protected:
  ~IDisasm68k() = default;
};

// Running sessions from a script instead of a window (a runner without a display). Asked for
// with QueryInterface(kScriptInterfaceId). The script's lines are run in order, a session at a
// time: each session runs lines until one ends it ("g", F11 or a step that runs to a target);
// the lines left wait for the next session, and a session with none left ends at once. Besides
// the command lines of the interpreter a line may be a key of the session window ("F1", "F2",
// "F3", "Shift+F3", "F11"), or ".registers", ".code" or ".stack" to print that pane as the
// window shows it. Blank lines and lines starting with ';' are skipped.
inline constexpr int32_t kScriptInterfaceId = 0x53;

class IFennikScript {
 public:
  // Queues the lines of `text` (separated by line feeds) behind any still waiting.
  virtual void AddScript(const char* text) = 0;
  // Everything the debugger prints from now on also goes to `write` (null: nowhere).
  virtual void SetOutput(void (*write)(const char* text, void* context), void* context) = 0;
  // Lines still waiting.
  virtual int32_t LinesLeft() = 0;

 protected:
  ~IFennikScript() = default;
};

}  // namespace fennik

// The library's single export: a new debugger object, or null when it cannot be allocated.
extern "C" fennik::IFennik* CreateDebugger();
using CreateDebuggerFunction = fennik::IFennik* (*)();
