#pragma once
// The display decoder's view of the running session's memory: the image, the record of
// written display blocks kept by the bus, and the page types that say which pages are
// display memory.
#include "machine/display.h"

namespace tarvel {

// Valid while the memory component runs; set it on the display at every session start, after
// the memory component has started.
DisplayMemory DisplayMemoryOfBus();

}  // namespace tarvel
