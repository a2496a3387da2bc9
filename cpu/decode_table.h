#pragma once
// The 65536-entry handler table, indexed by the opcode word as a little-endian host load of the
// big-endian word in QL memory gives it (the two bytes swapped), so dispatch needs no swap.
// It is built from the base pattern list, kept here as data in the manual's group order.
#include <cstdint>
#include <span>

#include "cpu/cpu_state.h"
#include "cpu/ops.h"

namespace tarvel {

struct DecodePattern {
  const char* pattern;  // 16 characters of '0', '1', 'x', most significant bit first
  ops::Family family;   // picks the handler instance for each opcode the pattern matches
  const char* form;     // the instruction form it serves, "illegal" for invalid forms
};

// The base patterns in registration order (later ones win where they overlap).
std::span<const DecodePattern> BasePatterns();

// Table index of an opcode and back.
constexpr uint32_t TableIndex(uint16_t opcode) { return static_cast<uint32_t>(((opcode & 0xFF) << 8) | (opcode >> 8)); }

// Fills the whole table: illegal everywhere, the base patterns, line A and F, then the host
// calls (left out for the processor conformance runs, where those opcodes stay line A).
// Returns false when the table could not be allocated.
bool BuildDecodeTable(bool withHostCalls = true);

void RegisterPattern(const char* pattern, InstructionHandler handler);
// As RegisterPattern, but never makes an illegal entry legal (for the timed variants).
void RegisterPatternIfLegal(const char* pattern, InstructionHandler handler);
// Registers a family: each matched opcode gets the instance the family picks for it.
void RegisterPatternFamily(const char* pattern, ops::Family family);
void SetOpcodeHandler(uint16_t opcode, InstructionHandler handler);
InstructionHandler OpcodeHandler(uint16_t opcode);

// The handler every illegal entry holds.
InstructionHandler IllegalInstructionHandler();

// The timed variants of "QL" speed are installed (cleared by every rebuild).
extern bool TimedVariantsInstalled;

// SMSQ with the Aurora card: MOVEC becomes a no-operation that skips its extension word and
// odd addresses are allowed. Kept across rebuilds until the next session starts.
void InstallSmsqMovec();
void StartDecodeSession();

}  // namespace tarvel
