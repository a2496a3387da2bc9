// The library's single export.
#include <new>

#include "fennik/debugger.h"

// CALLER-PENDING: the emulator's debug support loads libfennik.so and calls this.
extern "C" __attribute__((visibility("default"))) fennik::IFennik* CreateDebugger() {
  return new (std::nothrow) fennik::CDebugger();
}
