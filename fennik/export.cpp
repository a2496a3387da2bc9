// The library's single export: the debugger, with the Qt session window for a main window.
#include <new>

#include "fennik/debugger.h"
#include "fennik/window/session_window.h"

extern "C" __attribute__((visibility("default"))) fennik::IFennik* CreateDebugger() {
  fennik::CDebugger* debugger = new (std::nothrow) fennik::CDebugger();
  if (debugger) debugger->SetWindowFactory(&fennik::CreateSessionWindow);
  return debugger;
}
