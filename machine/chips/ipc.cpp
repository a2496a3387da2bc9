/*
 * Emulates the IPC's command protocol in two ways. On the bit-serial path, WriteLink assembles a
 * 4-bit command and its parameters, using the widths from ParameterWidths. ExecuteIpcCommand then
 * queues reply entries, each with its own bit width and character word, and later strobes shift
 * them out through bit 7 of replyShift_, which ReadLinkStatus reports. On the host-call path, the
 * link is bypassed: ServeCommandBlock reads a whole QDOS command block, HostCallSend gathers
 * nibbles, and TakeReplyByte hands over whole reply entries. The optional timing model is
 * consulted only at "QL" speed, and StateIo saves the link state and checks it on load.
 */
#include "machine/chips/ipc.h"

#include <algorithm>

#include "machine/state/state_archive.h"

namespace tarvel {

namespace {

// Parameter widths in bits on the link, per command; commands not listed take none.
constexpr uint8_t kRowWidths[] = {4};
// Start sound carries eight 8-bit parameters.
constexpr uint8_t kSoundWidths[] = {8, 8, 8, 8, 8, 8, 8, 8};
constexpr uint8_t kTestWidths[] = {8};

// The tables are static, so the pointer handed out stays valid after the call; WriteLink keeps it
// in widths_. Commands 9, 12 and 13 share the single 4-bit width.
void ParameterWidths(int command, const uint8_t*& widths, int& count) {
  switch (command) {
    case CIpcController::CMD_KEYBOARD_ROW:
    case CIpcController::CMD_SET_12:
    case CIpcController::CMD_BAUD_RATE:
      widths = kRowWidths;
      count = 1;
      return;
    case CIpcController::CMD_START_SOUND:
      widths = kSoundWidths;
      count = 8;
      return;
    case CIpcController::CMD_TEST:
      widths = kTestWidths;
      count = 1;
      return;
    default:
      widths = nullptr;
      count = 0;
      return;
  }
}

// The ROM's send routine shifts out four bits per call, so the send host call counts its
// parameters in nibbles.
int ParameterNibbles(int command) {
  const uint8_t* widths;
  int count;
  ParameterWidths(command, widths, count);
  // For example, start sound gives 8 × 8 = 64 bits, which is 16 nibbles; keyboard row gives 1
  // nibble; status gives 0.
  int bits = 0;
  for (int i = 0; i < count; ++i) bits += widths[i];
  return bits / 4;
}

}  // namespace

// Machine and Keyboard are dereferenced without a null check, so the wiring must provide both.
CIpcController::CIpcController(const Wiring& wiring) : wiring_(wiring) {}

void CIpcController::Reset() {
  ClearQueues();
  ResetTimingModel();
}

void CIpcController::ResetTimingModel() {
  if (wiring_.Timing) wiring_.Timing->Reset();
}

void CIpcController::ClearQueues() {
  bitCount_ = 0;
  receive_ = 0;
  command_ = -1;
  parameterIndex_ = 0;
  widths_ = nullptr;
  parameterCount_ = 0;
  ClearReply();
  hostCommand_ = -1;
  hostNibblesLeft_ = 0;
  hostNibbleCount_ = 0;
  // random_ and sites_ are left as they are.
  serialCount_ = {0, 0};
}

// ---------------------------------------------------------------------------------------
// Bit-serial link

void CIpcController::WriteLink(uint8_t value, uint64_t cpuCycles) {
  // A reset drops a partly received command and restarts the current reply entry from its first
  // bit. Queued reply entries and the host-call state stay.
  if (value & LINK_RESET) {
    bitCount_ = 0;
    receive_ = 0;
    replyBitCount_ = 0;
    replyShift_ = 0;
    command_ = -1;
    return;
  }
  // Writes without the strobe clock nothing.
  if ((value & LINK_STROBE) == 0) return;
  if (QlSpeed() && wiring_.Timing) wiring_.Timing->ClockBit(IpcTime(cpuCycles));

  // While reply entries remain, each strobe shifts the reply instead of receiving, and the data
  // bit is ignored. For example, a 4-bit entry 0xB loads 0xB0, so bit 7 reads 1, then 0, 1 and 1
  // on the next strobes, and then the next entry starts.
  if (replyNext_ < replyCount_) {
    // Reply bits leave most significant first; a 4-bit reply starts at bit 7 too.
    if (replyBitCount_ == 0) {
      int width = replyWidth_[replyNext_];
      replyShift_ = static_cast<uint8_t>(width == 4 ? reply_[replyNext_] << 4 : reply_[replyNext_]);
      // The character word is handed over as each entry starts, so the keyboard host call sees the
      // word of the key being read.
      wiring_.Keyboard->SetCharacterWord(replyWord_[replyNext_]);
    } else {
      replyShift_ = static_cast<uint8_t>(replyShift_ << 1);
    }
    if (++replyBitCount_ == replyWidth_[replyNext_]) {
      replyBitCount_ = 0;
      ++replyNext_;
    }
    return;
  }

  receive_ = (receive_ << 1) | ((value & LINK_DATA) ? 1u : 0u);
  ++bitCount_;
  if (command_ < 0) {
    // The timing model learns of a command at its first bit, before the command is known.
    if (bitCount_ == 1 && QlSpeed() && wiring_.Timing) wiring_.Timing->CommandStart();
    if (bitCount_ < 4) return;
    // A command without parameters falls straight through to execution, because parameterIndex_
    // and parameterCount_ are both 0.
    command_ = static_cast<int>(receive_ & 0x0F);
    ParameterWidths(command_, widths_, parameterCount_);
    parameterIndex_ = 0;
    if (QlSpeed() && wiring_.Timing) {
      wiring_.Timing->CommandQueued(command_, wiring_.Keyboard->KeysWaiting());
    }
  } else {
    // This branch runs only while parameters are still due, so widths_ is set here. Each parameter
    // is at most 8 bits wide, so it fits the byte.
    if (bitCount_ < widths_[parameterIndex_]) return;
    parameters_[parameterIndex_++] = static_cast<uint8_t>(receive_);
  }
  bitCount_ = 0;
  receive_ = 0;
  if (parameterIndex_ == parameterCount_) {
    int command = command_;
    // command_ is cleared before executing, so the link is ready for the next command at once.
    command_ = -1;
    ExecuteIpcCommand(command, parameters_.data());
  }
}

uint8_t CIpcController::ReadLinkStatus(uint64_t cpuCycles) {
  uint8_t value = replyShift_ & 0x80;
  // With no reply left, replyShift_ has been shifted out to 0, so bit 7 reads 0. Bit 6 is set only
  // while the timing model says the IPC is not ready.
  if (QlSpeed() && wiring_.Timing && !wiring_.Timing->IsReady(IpcTime(cpuCycles))) value |= 0x40;
  return value;
}

// ---------------------------------------------------------------------------------------
// Command executor

void CIpcController::ClearReply() {
  replyCount_ = 0;
  replyNext_ = 0;
  replyBitCount_ = 0;
  replyShift_ = 0;
}

void CIpcController::AddReply(uint8_t value, int width, uint16_t word) {
  // Entries beyond 32 are dropped. The largest reply here is read serial, with 1 + 25 = 26
  // entries.
  if (replyCount_ >= kReplyCapacity) return;
  reply_[replyCount_] = value;
  replyWidth_[replyCount_] = static_cast<uint8_t>(width);
  replyWord_[replyCount_] = word;
  ++replyCount_;
}

// Entries are handed over whole, whatever their width. Resetting the bit count means a later
// strobe starts the next entry cleanly.
uint8_t CIpcController::TakeReplyByte() {
  if (replyNext_ >= replyCount_) return 0;
  wiring_.Keyboard->SetCharacterWord(replyWord_[replyNext_]);
  replyBitCount_ = 0;
  return reply_[replyNext_++];
}

void CIpcController::TopUpSerialBuffers() {
  if (!wiring_.Serial) return;
  for (int port = 1; port <= 2; ++port) {
    int& count = serialCount_[port - 1];
    // The buffers are topped up only from the status command, and only for unrecognised ROMs. The
    // clamp keeps an out-of-range Receive result within the buffer.
    if (count < kSerialBufferSize && wiring_.Serial->IsOpen(port)) {
      uint8_t* buffer = serialBuffer_[port - 1].data();
      int got = wiring_.Serial->Receive(port, buffer + count, kSerialBufferSize - count);
      count += std::clamp(got, 0, kSerialBufferSize - count);
    }
  }
}

uint32_t CIpcController::NextRandom() {
  return wiring_.Random ? wiring_.Random->Next() : static_cast<uint32_t>(random_());
}

void CIpcController::ExecuteIpcCommand(int command, const uint8_t* parameters) {
  ClearReply();
  IIpcKeyboard& keyboard = *wiring_.Keyboard;
  switch (command & 0x0F) {
    case CMD_STATUS: {
      uint8_t status = STATUS_ALWAYS;
      if (keyboard.KeysWaiting() > 0 || keyboard.KeyHeld()) status |= STATUS_KEYBOARD;
      if (wiring_.Sound && wiring_.Sound->BeepSounding()) status |= STATUS_SOUND;
      if (wiring_.Machine->RomNonStandard()) {
        TopUpSerialBuffers();
        if (serialCount_[0] > 0) status |= STATUS_SERIAL1;
        if (serialCount_[1] > 0) status |= STATUS_SERIAL2;
      }
      AddReply(status, 8);
      return;
    }
    case CMD_OPEN_SERIAL1:
    case CMD_OPEN_SERIAL2:
      if (wiring_.Serial) {
        int baud = wiring_.Baud ? wiring_.Baud->BaudCode() : 1;
        // Command 2 opens port 1 and command 3 opens port 2, with the last baud code programmed or
        // 1 without a source.
        wiring_.Serial->Open(command - CMD_OPEN_SERIAL1 + 1, baud);
      }
      return;
    case CMD_CLOSE_SERIAL1:
    case CMD_CLOSE_SERIAL2:
      if (wiring_.Serial) wiring_.Serial->Close(command - CMD_CLOSE_SERIAL1 + 1);
      return;
    case CMD_READ_SERIAL1:
    case CMD_READ_SERIAL2: {
      int index = command - CMD_READ_SERIAL1;
      // The reply is a count entry followed by the buffered bytes, and the buffer is then emptied.
      AddReply(static_cast<uint8_t>(serialCount_[index]), 8);
      for (int i = 0; i < serialCount_[index]; ++i) AddReply(serialBuffer_[index][i], 8);
      serialCount_[index] = 0;
      return;
    }
    case CMD_READ_KEYBOARD: {
      // A 4-bit count of the keys that follow (at most 7), plus 8 while a key is held down;
      // then each key as its modifier nibble and its 8-bit key code.
      int keys = std::min(keyboard.KeysWaiting(), 7);
      AddReply(static_cast<uint8_t>(keys | (keyboard.KeyHeld() ? 8 : 0)), 4);
      for (int i = 0; i < keys; ++i) {
        IpcKeyEntry key = keyboard.TakeKey();
        AddReply(key.modifiers & 0x0F, 4, key.word);
        AddReply(key.keyCode, 8, key.word);
      }
      return;
    }
    case CMD_KEYBOARD_ROW:
      // Only the low 3 bits choose the row.
      AddReply(keyboard.KeyboardRow(parameters[0] & 7), 8);
      return;
    case CMD_START_SOUND: {
      std::array<uint8_t, 8> sound{};
      std::copy(parameters, parameters + 8, sound.begin());
      if (wiring_.Sound) wiring_.Sound->StartBeep(sound);
      if (QlSpeed() && wiring_.Timing) wiring_.Timing->SoundStarted(sound);
      return;
    }
    case CMD_KILL_SOUND:
      if (wiring_.Sound) wiring_.Sound->KillBeep();
      if (QlSpeed() && wiring_.Timing) wiring_.Timing->SoundKilled();
      return;
    case CMD_RANDOM: {
      uint16_t value = static_cast<uint16_t>(NextRandom());
      // The 16-bit value is negated when bit 1 of a second draw is clear, and it is replied high
      // byte first.
      if ((NextRandom() & 2) == 0) value = static_cast<uint16_t>(-value);
      AddReply(static_cast<uint8_t>(value >> 8), 8);
      AddReply(static_cast<uint8_t>(value), 8);
      return;
    }
    case CMD_TEST:
      AddReply(parameters[0], 8);
      return;
    default:  // 0, 12 and 13: accepted, no reply
      return;
  }
}

// ---------------------------------------------------------------------------------------
// Host calls

bool CIpcController::AtSite(IHostCallCpu& cpu, int site) {
  int32_t at = sites_.site[site];
  // The handler runs with the program counter past the host-call word, hence +2. An unpatched site
  // (-1) or any other address raises the illegal-instruction exception.
  if (at < 0 || cpu.ProgramCounter() != static_cast<uint32_t>(at) + 2) {
    cpu.RaiseIllegalInstruction();
    return false;
  }
  return true;
}

bool CIpcController::ServeCommandBlock(IHostCallCpu& cpu) {
  // QDOS command block at A3: command byte, parameter count byte, a long word with two bits
  // per parameter (lowest bits first: 0 four bits, 2 eight bits, 1 and 3 not sent), then one
  // byte per parameter.
  uint32_t block = cpu.A(3);
  int command = cpu.ReadByte(block) & 0x0F;
  // Only these commands are served from the block; for any other, false lets the caller run the
  // ROM's own code.
  if (command != CMD_KEYBOARD_ROW && command != CMD_START_SOUND && command != CMD_KILL_SOUND &&
      command != CMD_RANDOM) {
    return false;
  }
  // The count is capped at 16, so 16 parameters of at most 8 bits fit the 16 packed bytes.
  int count = std::min<int>(cpu.ReadByte(block + 1), 16);
  uint32_t codes = cpu.ReadLong(block + 2);
  // Collect the parameters as the link would carry them, four or eight bits each, and cut
  // the bit stream into bytes: two 4-bit values share a byte, the first one high.
  std::array<uint8_t, 16> packed{};
  int bits = 0;
  uint8_t firstParameter = 0;
  bool haveFirst = false;
  for (int i = 0; i < count; ++i) {
    uint8_t value = cpu.ReadByte(block + 6 + static_cast<uint32_t>(i));
    int code = (codes >> (2 * i)) & 3;
    // Codes 1 and 3 skip the parameter. For example, 4-bit values 3 and 5 pack into 0x35, while
    // 8-bit values pack byte for byte.
    if (code & 1) continue;
    int width = code == 2 ? 8 : 4;
    if (width == 4) value &= 0x0F;
    if (!haveFirst) {
      firstParameter = value;
      haveFirst = true;
    }
    for (int b = width - 1; b >= 0; --b, ++bits) {
      if ((value >> b) & 1) packed[bits / 8] |= static_cast<uint8_t>(0x80 >> (bits % 8));
    }
  }
  uint8_t parameters[16] = {};
  if (command == CMD_KEYBOARD_ROW) {
    // Keyboard row gets its nibble unpacked, since the executor reads the row from the low bits of
    // the first byte, where packing would have put it high.
    parameters[0] = firstParameter;
  } else {
    std::copy(packed.begin(), packed.end(), parameters);
  }
  ExecuteIpcCommand(command, parameters);
  if (command == CMD_KEYBOARD_ROW) {
    cpu.SetD(1, TakeReplyByte());
  } else if (command == CMD_RANDOM) {
    uint32_t high = TakeReplyByte();
    uint32_t low = TakeReplyByte();
    cpu.SetD(1, (high << 8) | low);
  }
  // Leftover entries are discarded so the link does not shift them out later.
  ClearReply();
  return true;
}

void CIpcController::HostCallCommand(IHostCallCpu& cpu) {
  if (!AtSite(cpu, 0)) return;
  // At "QL" speed the block is not served, and the replaced instruction lets the ROM drive the
  // link itself.
  if (!QlSpeed() && ServeCommandBlock(cpu)) {
    cpu.ReturnFromSubroutine();
    return;
  }
  cpu.ExecuteReplacedWord(sites_.replacedWord[0]);
}

void CIpcController::HostCallReceive(IHostCallCpu& cpu) {
  if (!AtSite(cpu, 1)) return;
  if (QlSpeed()) {
    cpu.ExecuteReplacedWord(sites_.replacedWord[1]);
    return;
  }
  cpu.ReturnFromSubroutine();
  // D1 is 0 when no reply entry is left.
  cpu.SetD(1, TakeReplyByte());
}

void CIpcController::HostCallSend(IHostCallCpu& cpu) {
  if (!AtSite(cpu, 2)) return;
  if (QlSpeed()) {
    cpu.ExecuteReplacedWord(sites_.replacedWord[2]);
    return;
  }
  uint8_t value = static_cast<uint8_t>(cpu.D(0));
  if (hostCommand_ < 0) {
    // The first call after a completed command carries the command nibble; for example, start
    // sound then expects 16 parameter nibbles.
    hostCommand_ = value & 0x0F;
    hostNibblesLeft_ = ParameterNibbles(hostCommand_);
    hostNibbleCount_ = 0;
  } else {
    hostNibbles_[hostNibbleCount_++] = value & 0x0F;
    --hostNibblesLeft_;
  }
  if (hostNibblesLeft_ == 0) {
    // Pair the nibbles into bytes, the first of each pair high; a single nibble (a 4-bit
    // parameter) stands alone.
    uint8_t parameters[16] = {};
    // A single keyboard-row nibble 5 gives 5, while nibbles 1 and 2 pair into 0x12.
    if (hostNibbleCount_ == 1) {
      parameters[0] = hostNibbles_[0];
    } else {
      for (int i = 0; i + 1 < hostNibbleCount_; i += 2) {
        parameters[i / 2] = static_cast<uint8_t>((hostNibbles_[i] << 4) | hostNibbles_[i + 1]);
      }
    }
    int command = hostCommand_;
    hostCommand_ = -1;
    ExecuteIpcCommand(command, parameters);
  }
  // Every call returns to the ROM, whether or not the command is complete.
  cpu.ReturnFromSubroutine();
}

void CIpcController::HostCallMinerva(IHostCallCpu& cpu) {
  if (!AtSite(cpu, 1)) return;
  if (QlSpeed()) {
    cpu.ExecuteReplacedWord(sites_.replacedWord[1]);
    return;
  }
  // Minerva passes its request as a bit pattern in D1: the command nibble followed by the
  // marker bits its own link routine would shift out.
  uint32_t request = cpu.D(1);
  uint32_t result;
  // Three D1 patterns are recognised: read keyboard returning its first entry, two further entries
  // joined high first, and status. Any other pattern runs the replaced instruction.
  if (request == 0x8FFFFFFCu) {
    ExecuteIpcCommand(CMD_READ_KEYBOARD, parameters_.data());
    result = TakeReplyByte();
  } else if (request == 0xFFFFFFFAu) {
    if (RepliesLeft() >= 2) {
      uint32_t high = TakeReplyByte();
      uint32_t low = TakeReplyByte();
      result = (high << 8) | low;
    } else {
      result = 0;
    }
  } else if (request == 0x1FFFFFFAu) {
    ExecuteIpcCommand(CMD_STATUS, parameters_.data());
    result = TakeReplyByte();
    // N is set from status bit 0, the keyboard bit.
    cpu.SetNegative(result & 1);
  } else {
    cpu.ExecuteReplacedWord(sites_.replacedWord[1]);
    return;
  }
  // The byte is returned shifted left by 7 in D1.
  cpu.SetD(1, result << 7);
  cpu.ReturnFromSubroutine();
}

void CIpcController::HostCallKeyboard(IHostCallCpu& cpu, const KeyboardPatch& patch) {
  // An SMSQ session may reach this host call from any address, so the site check is skipped.
  if (!patch.smsq && (patch.site < 0 || cpu.ProgramCounter() != static_cast<uint32_t>(patch.site) + 2)) {
    cpu.RaiseIllegalInstruction();
    return;
  }
  uint16_t word = wiring_.Keyboard->TakeCharacterWord();
  if (word == 0) {
    // No host-translated character: the ROM translates the key with its own tables.
    cpu.ExecuteReplacedWord(patch.smsq ? patch.smsqReplacedWord : patch.replacedWord);
    return;
  }
  cpu.SetD(1, word);
  // Under SMSQ only D1 changes, and execution continues after the host-call word.
  if (patch.smsq) return;
  if (patch.minerva) {
    cpu.WriteByte(patch.systemVariables + 0x145, 0);
    return;
  }
  // Return past the ROM's own table look-up, as if it had produced the character.
  uint32_t stack = cpu.A(7);
  // The return address on the stack is advanced by 2, or by 4 for method B, before the RTS skips
  // the ROM's look-up.
  cpu.WriteLong(stack, cpu.ReadLong(stack) + (patch.methodB ? 4 : 2));
  cpu.ReturnFromSubroutine();
}

bool CIpcController::ServeIpcTrap(IHostCallCpu& cpu) {
  if (!ServeCommandBlock(cpu)) return false;
  // D0 = 0 is returned to the trap's caller.
  cpu.SetD(0, 0);
  return true;
}

void CIpcController::StateIo(CStateArchive& ar) {
  ar.Io(bitCount_);
  ar.Io(receive_);
  ar.Io(command_);
  ar.Io(parameterIndex_);
  ar.Io(parameters_);
  ar.Io(parameterCount_);
  if (ar.Loading()) {
    // widths_ is a pointer and is not saved, so it is rebuilt from the command. The parameter
    // count must match the table for that command.
    widths_ = nullptr;
    if (command_ < -1 || command_ > 15 || parameterIndex_ < 0 || parameterIndex_ > 16) {
      ar.Fail("IPC command state out of range");
    } else if (command_ >= 0) {
      int count = 0;
      ParameterWidths(command_, widths_, count);
      if (parameterCount_ != count) ar.Fail("IPC command state out of range");
    }
  }
  ar.Io(reply_);
  ar.Io(replyWidth_);
  ar.Io(replyWord_);
  ar.Io(replyCount_);
  ar.Io(replyNext_);
  ar.Io(replyBitCount_);
  ar.Io(replyShift_);
  ar.Io(hostCommand_);
  ar.Io(hostNibblesLeft_);
  ar.Io(hostNibbleCount_);
  ar.Io(hostNibbles_);
  ar.Io(serialBuffer_);
  ar.Io(serialCount_);
  IoRandomEngine(ar, random_);
  const int capacity = static_cast<int>(reply_.size());
  // These bounds keep later indexing of the reply, nibble and serial arrays within their sizes.
  if (replyCount_ < 0 || replyCount_ > capacity || replyNext_ < 0 || replyNext_ > capacity ||
      hostNibbleCount_ < 0 || hostNibbleCount_ > 16 || serialCount_[0] < 0 || serialCount_[1] < 0 ||
      serialCount_[0] > static_cast<int>(kSerialBufferSize) || serialCount_[1] > static_cast<int>(kSerialBufferSize)) {
    ar.Fail("IPC state out of range");
  }
}

}  // namespace tarvel
