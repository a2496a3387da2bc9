#include "machine/machine_flags.h"

namespace tarvel {
MachineFlagsRecord MachineFlags;
}  // namespace tarvel
