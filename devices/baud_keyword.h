#pragma once
// The SuperBASIC keyword BAUD: its ROM routine is replaced by a host call, so that BAUD sets
// the rate of the emulator's serial channels (any rate of the list, not only the QL's own).
#include <cstdint>

namespace tarvel {

class CStateArchive;

class CPortDevices;

class CBaudKeyword {
 public:
  explicit CBaudKeyword(CPortDevices& ports) : ports_(ports) {}
  ~CBaudKeyword();
  CBaudKeyword(const CBaudKeyword&) = delete;
  CBaudKeyword& operator=(const CBaudKeyword&) = delete;

  // At the end of the ROM's initialisation: finds BAUD among the ROM's procedures and writes
  // the host call over its first word.
  void Install();
  // Where the host call was written (0: nowhere).
  uint32_t Site() const { return site_; }
  // How often the hook was entered since the program started (tests, debug support).
  int HostCalls() const { return hostCalls_; }
  // The host call: fetches the keyword's parameters with the ROM's own routine; exactly one
  // rate from the list is taken, anything else answers -15.
  void HostCall();

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  CPortDevices& ports_;
  uint32_t site_ = 0;
  int hostCalls_ = 0;
};

}  // namespace tarvel
