#include "fennik/fennik.h"
extern "C" __attribute__((visibility("default"))) fennik::IFennik* CreateDebugger() { return nullptr; }
