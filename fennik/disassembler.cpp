/*
 * Decodes one 68000 instruction from a byte span into assembler text and its length in bytes.
 * Disassemble builds a one-shot Decoder whose Run reads the first big-endian word as the opcode
 * and dispatches on its top four bits to a group routine. Each routine checks the addressing mode
 * against a validity mask and formats the operands, pulling extension words through NextWord,
 * which advances position_. The routines share size_, which each sets before Accepts or Immediate
 * reads it. A routine that returns nullopt makes Run emit a two-byte DC.W line flagged invalid.
 */
#include "fennik/disassembler.h"

#include <cstdarg>
#include <cstdio>
#include <optional>

namespace fennik {
namespace {

// Indexed by size_: 0 gives B, 1 gives W, 2 gives L.
constexpr char kSizeLetters[] = "BWL";

// Condition codes (opcode bits 11-8) as branch suffixes and as DBcc/Scc suffixes: the branch
// table names the two special forms BRA and BSR where the others read T and F.
constexpr const char* kBranchConditions[16] = {"RA", "SR", "HI", "LS", "CC", "CS", "NE", "EQ",
                                               "VC", "VS", "PL", "MI", "GE", "LT", "GT", "LE"};
// Same order as kBranchConditions, but codes 0 and 1 read T and F as DBcc and Scc suffixes use
// them.
constexpr const char* kConditions[16] = {"T",  "F",  "HI", "LS", "CC", "CS", "NE", "EQ",
                                         "VC", "VS", "PL", "MI", "GE", "LT", "GT", "LE"};
// Indexed by opcode bits 7-6 (SizeField): 0 TST, 1 CHG, 2 CLR, 3 SET.
constexpr const char* kBitOperations[4] = {"TST", "CHG", "CLR", "SET"};
// Shift and rotate names by type (bits 4-3, or 10-9 for the memory forms).
constexpr const char* kShiftNames[4] = {"AS", "LS", "ROX", "RO"};

// Addressing-mode validity: one character per mode, positions 0-6 modes 0-6 (Dn, An, (An),
// (An)+, -(An), d16(An), d8(An,Xn)), positions 7-11 mode 7 with register 0-4 (abs.W, abs.L,
// d16(PC), d8(PC,Xn), #imm). 'y' accepted, 'n' rejected, 'w' accepted unless the size is byte.
// Mode 7 with register 5-7 is never a valid operand.
namespace modes {
// Rejects Dn and An and all PC-relative and immediate forms; accepts memory modes up to abs.L.
constexpr const char* kMemoryAlterable = "nnyyyyyyynnn";
constexpr const char* kDataAlterable = "ynyyyyyyynnn";
constexpr const char* kData = "ynyyyyyyyyyy";
constexpr const char* kDataNoImmediate = "ynyyyyyyyyyn";
constexpr const char* kControl = "nnynnyyyyyyn";
// Unlike kMovemLoad, this accepts -(An) and rejects (An)+, matching the direction the registers
// move.
constexpr const char* kMovemStore = "nnynyyyyynnn";  // control alterable and -(An)
constexpr const char* kMovemLoad = "nnyynyyyyyyn";   // control and (An)+
constexpr const char* kAlterable = "yyyyyyyyynnn";
constexpr const char* kAll = "yyyyyyyyyyyy";
// Accepts An as a source only for word and long, because the 'w' test reads size_.
constexpr const char* kAllAddressNotByte = "ywyyyyyyyyyy";
}  // namespace modes

// Formats into a 128-byte buffer. Output longer than that is cut to 127 characters, and an
// encoding error gives an empty string.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return {};
  // When vsnprintf reports 128 or more characters, only 127 were written before the terminator, so
  // the length is capped there.
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

// Used once per instruction: position_ counts the bytes consumed from the start of code_, and
// size_ is the operand size of the current operation.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> code, uint32_t address) : code_(code), address_(address) {}

  // Example: the word 4E71 decodes to "NOP" with position_ 2, so length 2. The word A000 has no
  // group routine and gives "DC.W\tA000", length 2.
  Instruction Run() {
    // The opcode is read before dispatch, so position_ is already 2 when a group routine reads its
    // first extension word.
    opcode_ = NextWord();
    Instruction result;
    std::optional<std::string> text = Decode();
    if (text) {
      result.text = std::move(*text);
      result.length = position_;
    } else {
      result.text = Format("DC.W\t%04X", opcode_);
      // The length stays 2 even if a rejected routine had already consumed extension words, so the
      // next decode starts right after the opcode word.
      result.length = 2;
      result.invalid = true;
    }
    return result;
  }

 private:
  using Text = std::optional<std::string>;

  uint16_t NextWord() {
    uint16_t word = 0;
    // Bytes are big-endian. With fewer than two bytes left, the word reads as zero but position_
    // still advances, so the length still covers the full instruction.
    if (position_ + 1 < code_.size()) word = static_cast<uint16_t>(code_[position_] << 8 | code_[position_ + 1]);
    position_ += 2;
    return word;
  }
  uint32_t NextLong() {
    // The high word is read into its own variable because the two operands of | may be evaluated
    // in either order.
    uint32_t high = NextWord();
    return high << 16 | NextWord();
  }
  // This is the address of the next unread word. Callers take it before reading a displacement,
  // because PC-relative targets are based on the displacement word's own address.
  uint32_t NextWordAddress() const { return address_ + position_; }

  // Example: for 7203 (MOVEQ #3, D1), Bits(9, 3) is (7203 >> 9) & 7, which is 1.
  int Bits(int shift, int count) const { return (opcode_ >> shift) & ((1 << count) - 1); }
  int Mode() const { return Bits(3, 3); }
  int Reg() const { return Bits(0, 3); }
  int RegHigh() const { return Bits(9, 3); }
  int SizeField() const { return Bits(6, 2); }
  bool Bit8() const { return opcode_ & 0x0100; }
  char SizeLetter() const { return kSizeLetters[size_]; }

  bool Accepts(const char* mask, int mode, int reg) const {
    // Modes 0-6 index the mask directly; mode 7 with register 0-4 maps to positions 7-11.
    // Registers 5-7 give -1 and are rejected; for example, mode 7 register 4 (#imm) checks
    // position 11.
    int index = mode < 7 ? mode : (reg <= 4 ? 7 + reg : -1);
    if (index < 0) return false;
    char c = mask[index];
    // A 'w' entry accepts only when size_ is not byte, so size_ must be set before this is called.
    return c == 'y' || (c == 'w' && size_ != 0);
  }
  bool Accepts(const char* mask) const { return Accepts(mask, Mode(), Reg()); }

  // A byte immediate still takes a full word, of which only the low byte is shown. A long
  // immediate takes two words.
  std::string Immediate() {
    switch (size_) {
      case 0: return Format("%02X", NextWord() & 0xFF);
      case 1: return Format("%04X", NextWord());
      default: return Format("%08X", NextLong());
    }
  }

  std::string IndexText(uint16_t extension) const {
    // Bit 15 of the extension word chooses A or D, bits 14-12 give the register number, and bit 11
    // chooses a long or word index.
    return Format("%c%d.%c", extension & 0x8000 ? 'A' : 'D', (extension >> 12) & 7,
                  extension & 0x0800 ? 'L' : 'W');
  }

  // The text of an effective address; consumes its extension words.
  std::string EffectiveAddress(int mode, int reg) {
    switch (mode) {
      case 0: return Format("D%d", reg);
      case 1: return Format("A%d", reg);
      case 2: return Format("(A%d)", reg);
      case 3: return Format("(A%d)+", reg);
      case 4: return Format("-(A%d)", reg);
      case 5: return Format("%X(A%d)", NextWord(), reg);
      case 6: {
        uint16_t extension = NextWord();
        return Format("%X(A%d,%s)", extension & 0xFF, reg, IndexText(extension).c_str());
      }
      default: break;
    }
    switch (reg) {
      // The absolute short word is sign-extended, so 8000 shows as FFFF8000.W.
      case 0: return Format("%X.W", static_cast<uint32_t>(static_cast<int16_t>(NextWord())));
      case 1: return Format("%X.L", NextLong());
      case 2: {
        // Example: an opcode at 1000 with a d16(PC) word of 0010 at 1002 gives the text
        // 001012(PC).
        uint32_t base = NextWordAddress();
        return Format("%06X(PC)", base + static_cast<uint32_t>(static_cast<int16_t>(NextWord())));
      }
      case 3: {
        uint16_t extension = NextWord();
        return Format("%X(PC,%s)", extension & 0xFF, IndexText(extension).c_str());
      }
      // Register 4 is immediate data, sized by size_.
      default: return "#" + Immediate();
    }
  }
  std::string EffectiveAddress() { return EffectiveAddress(Mode(), Reg()); }

  // Target of a word displacement that follows now: address of the word plus the displacement.
  std::string WordTarget() {
    uint32_t base = NextWordAddress();
    return Format("%06X", base + static_cast<uint32_t>(static_cast<int16_t>(NextWord())));
  }

  // MOVEM register list. For -(An) the mask is stored reversed (bit 15 is D0).
  static std::string RegisterList(uint16_t mask, bool predecrement) {
    if (predecrement) {
      uint16_t reversed = 0;
      for (int i = 0; i < 16; ++i)
        if (mask & (1 << i)) reversed |= static_cast<uint16_t>(1 << (15 - i));
      mask = reversed;
    }
    std::string text;
    // The data and address registers are scanned separately, so a run never joins D7 to A0.
    for (int kind = 0; kind < 2; ++kind) {
      char letter = kind == 0 ? 'D' : 'A';
      for (int i = 0; i < 8;) {
        if (!(mask & (1 << (kind * 8 + i)))) {
          ++i;
          continue;
        }
        int last = i;
        while (last + 1 < 8 && (mask & (1 << (kind * 8 + last + 1)))) ++last;
        if (!text.empty()) text += '/';
        text += Format("%c%d", letter, i);
        if (last > i) text += Format("-%c%d", letter, last);
        i = last + 1;
      }
    }
    return text;
  }

  Text Decode() {
    switch (opcode_ >> 12) {
      case 0x0: return Group0();
      // Move sizes are remapped: group 1 is byte (0), group 2 long (2), group 3 word (1).
      case 0x1: return Move(0);
      case 0x2: return Move(2);
      case 0x3: return Move(1);
      case 0x4: return Group4();
      case 0x5: return Group5();
      case 0x6: return Group6();
      case 0x7: return Group7();
      case 0x8: return Group8();
      case 0x9: return AddSubtract("SUB");
      case 0xB: return Group11();
      case 0xC: return Group12();
      case 0xD: return AddSubtract("ADD");
      case 0xE: return Group14();
      default: return std::nullopt;  // 0xA and 0xF: line-A and line-F words
    }
  }

  // ORI, ANDI, SUBI, ADDI, EORI, CMPI: immediate data first, then the destination.
  Text ImmediateOperation(const char* name, bool hasStatusForms, const char* memoryMask, bool dataRegisterForm) {
    // The low byte 7C is the SR destination and 3C is the CCR destination. Both take a word
    // immediate, so size_ is forced to 1. Example: 007C 0700 gives "ORI\t#0700\tSR".
    if (hasStatusForms && (opcode_ & 0xFF) == 0x7C) {
      size_ = 1;
      return Format("%s\t#%s\tSR", name, Immediate().c_str());
    }
    if (hasStatusForms && (opcode_ & 0xFF) == 0x3C) {
      size_ = 1;
      return Format("%s\t#%s\tCCR", name, Immediate().c_str());
    }
    if (SizeField() == 3) return std::nullopt;
    size_ = SizeField();
    // The Dn form skips the mask test, which kMemoryAlterable would otherwise fail for mode 0.
    if (dataRegisterForm && Mode() == 0) {
      std::string data = Immediate();
      return Format("%s.%c\t#%s\tD%d", name, SizeLetter(), data.c_str(), Reg());
    }
    if (!Accepts(memoryMask)) return std::nullopt;
    // The immediate is read before the destination because its extension words come first in the
    // instruction stream.
    std::string data = Immediate();
    std::string destination = EffectiveAddress();
    return Format("%s.%c\t#%s\t%s", name, SizeLetter(), data.c_str(), destination.c_str());
  }

  Text Group0() {
    if (!Bit8()) {
      // Bits 11-8 name the immediate operation; static bit operations have 8 there, and any other
      // value is rejected.
      switch (Bits(8, 4)) {
        case 0x4: return ImmediateOperation("SUBI", false, modes::kMemoryAlterable, true);
        case 0xC: return ImmediateOperation("CMPI", false, modes::kMemoryAlterable, true);
        case 0x0: return ImmediateOperation("ORI", true, modes::kMemoryAlterable, true);
        case 0xA: return ImmediateOperation("EORI", true, modes::kMemoryAlterable, true);
        case 0x2: return ImmediateOperation("ANDI", true, modes::kDataAlterable, false);
        case 0x6: return ImmediateOperation("ADDI", false, modes::kMemoryAlterable, true);
        case 0x8: {
          // Static bit operation: the bit number word comes before the operand's extensions.
          size_ = 0;
          if (!Accepts(modes::kDataNoImmediate)) return std::nullopt;
          // The bit number word precedes the operand's extension words, so it is read first.
          uint16_t bit = NextWord();
          std::string operand = EffectiveAddress();
          return Format("B%s\t#%02X, %s", kBitOperations[SizeField()], bit, operand.c_str());
        }
        default: return std::nullopt;
      }
    }
    // Dynamic bit operation with the bit number in Dn (the immediate operand, allowed for
    // BTST, is a byte), or MOVEP, which is the An form of the same pattern.
    size_ = 0;
    // kData accepts the immediate form, read as a byte because size_ is 0. An An operand fails
    // here and falls through to MOVEP.
    if (Accepts(modes::kData)) {
      std::string operand = EffectiveAddress();
      return Format("B%s\tD%d, %s", kBitOperations[SizeField()], RegHigh(), operand.c_str());
    }
    if (Mode() != 1) return std::nullopt;
    // Bit 6 selects long transfers and bit 7 the register-to-memory direction.
    char size = opcode_ & 0x40 ? 'L' : 'W';
    std::string memory = Format("%X(A%d)", NextWord(), Reg());
    if (opcode_ & 0x80) return Format("MOVEP.%c\tD%d\t%s", size, RegHigh(), memory.c_str());
    return Format("MOVEP.%c\t%s\tD%d", size, memory.c_str(), RegHigh());
  }

  Text Move(int size) {
    size_ = size;
    int sourceMode = Mode(), sourceReg = Reg();
    // The destination fields are swapped relative to a source: mode in bits 8-6 and register in
    // bits 11-9.
    int destinationMode = Bits(6, 3), destinationReg = RegHigh();
    if ((sourceMode == 1 && size == 0) || (sourceMode == 7 && sourceReg > 4)) return std::nullopt;
    // Only abs.W and abs.L (registers 0 and 1) are accepted as mode-7 destinations, and An is
    // rejected at byte size, as on the source side.
    if ((destinationMode == 1 && size == 0) || (destinationMode == 7 && destinationReg > 1)) return std::nullopt;
    // Source extension words come before destination words, so the order of these two reads
    // matters.
    std::string source = EffectiveAddress(sourceMode, sourceReg);
    std::string destination = EffectiveAddress(destinationMode, destinationReg);
    const char* address = destinationMode == 1 ? "A" : "";
    return Format("MOVE%s.%c\t%s, %s", address, SizeLetter(), source.c_str(), destination.c_str());
  }

  // One-operand instructions of group 4 with a size in bits 7-6.
  Text SizedSingle(const char* name) {
    // Callers only reach here with a size field other than 3.
    size_ = SizeField();
    if (!Accepts(modes::kDataAlterable)) return std::nullopt;
    return Format("%s.%c\t%s", name, SizeLetter(), EffectiveAddress().c_str());
  }

  Text Group4() {
    const uint16_t op = opcode_;
    Text text;
    // The specific encodings come before the broad masks that contain them. For example, EXT
    // (4880-48C7) is tested before the MOVEM pattern 4880/FB80 that also covers those words.
    if ((op & 0xFFF8) == 0x4E50) return Format("LINK\tA%d, #%04X", Reg(), NextWord());
    if (op == 0x4E76) return std::string("TRAPV");
    if ((op & 0xFFF0) == 0x4E40) return Format("TRAP\t#%X", op & 0xF);
    if (op == 0x4AFC) return std::string("ILLEGAL");
    if ((op & 0xF1C0) == 0x4180) {
      size_ = 1;
      // If CHK rejects its operand, the word falls through to the remaining tests.
      if (Accepts(modes::kData)) {
        std::string operand = EffectiveAddress();
        return Format("CHK\t%s\tD%d", operand.c_str(), RegHigh());
      }
    }
    if ((op & 0xFFF8) == 0x4E58) return Format("UNLK\tA%d", Reg());
    if ((op & 0xFFF8) == 0x4840) return Format("SWAP\tD%d", Reg());
    if ((op & 0xFFC0) == 0x4840 && Accepts(modes::kControl)) return Format("PEA\t%s", EffectiveAddress().c_str());
    if ((op & 0xF1C0) == 0x41C0 && Accepts(modes::kControl)) {
      std::string operand = EffectiveAddress();
      return Format("LEA\t%s\tA%d", operand.c_str(), RegHigh());
    }
    if ((op & 0xFFF8) == 0x48C0) return Format("EXT.L\tD%d", Reg());
    if ((op & 0xFFF8) == 0x4880) return Format("EXT.W\tD%d", Reg());
    // The assignment inside the test keeps a rejected SizedSingle from returning. Decoding then
    // falls through to later patterns, which set size_ again as needed.
    if ((op & 0xFF00) == 0x4A00 && SizeField() != 3 && (text = SizedSingle("TST"))) return text;
    if ((op & 0xFFC0) == 0x4AC0) {
      size_ = 0;
      if (Accepts(modes::kDataAlterable)) return Format("TAS\t%s", EffectiveAddress().c_str());
    }
    if (op == 0x4E70) return std::string("RESET");
    if ((op & 0xFF00) == 0x4600 && SizeField() != 3 && (text = SizedSingle("NOT"))) return text;
    if (op == 0x4E71) return std::string("NOP");
    if ((op & 0xFFC0) == 0x4800) {
      size_ = 0;
      if (Accepts(modes::kDataAlterable)) return Format("NBCD\t%s", EffectiveAddress().c_str());
    }
    if ((op & 0xFF00) == 0x4000 && SizeField() != 3 && (text = SizedSingle("NEGX"))) return text;
    if ((op & 0xFF00) == 0x4400 && SizeField() != 3 && (text = SizedSingle("NEG"))) return text;
    if ((op & 0xFF00) == 0x4200 && SizeField() != 3 && (text = SizedSingle("CLR"))) return text;
    if ((op & 0xFFF8) == 0x4E60) return Format("MOVE\tA%d\tUSP", Reg());
    if ((op & 0xFFF8) == 0x4E68) return Format("MOVE\tUSP\tA%d", Reg());
    // Accepts and Immediate read size_, so MOVE #imm, SR takes a one-word immediate.
    size_ = 1;  // the status register moves are word-sized
    if ((op & 0xFFC0) == 0x46C0 && Accepts(modes::kData)) return Format("MOVE\t%s\tSR", EffectiveAddress().c_str());
    if ((op & 0xFFC0) == 0x40C0 && Accepts(modes::kDataAlterable)) return Format("MOVE\tSR\t%s", EffectiveAddress().c_str());
    if ((op & 0xFFC0) == 0x44C0 && Accepts(modes::kData)) return Format("MOVE\t%s\tCCR", EffectiveAddress().c_str());
    if ((op & 0xFFC0) == 0x42C0 && Accepts(modes::kDataAlterable)) return Format("MOVE\tCCR\t%s", EffectiveAddress().c_str());
    if (op == 0x4E75) return std::string("RTS");
    if (op == 0x4E77) return std::string("RTR");
    if (op == 0x4E73) return std::string("RTE");
    if ((op & 0xFFC0) == 0x4E80 && Accepts(modes::kControl)) return Format("JSR\t%s", EffectiveAddress().c_str());
    if ((op & 0xFFC0) == 0x4EC0 && Accepts(modes::kControl)) return Format("JMP\t%s", EffectiveAddress().c_str());
    if ((op & 0xFB80) == 0x4880) {
      // Bit 10 selects memory-to-register transfers, and bit 6 selects long instead of word.
      bool load = op & 0x0400;
      size_ = op & 0x40 ? 2 : 1;
      if (Accepts(load ? modes::kMovemLoad : modes::kMovemStore)) {
        // The register mask word precedes the operand's extension words in the stream.
        uint16_t mask = NextWord();
        std::string list = RegisterList(mask, Mode() == 4);
        std::string operand = EffectiveAddress();
        if (load) return Format("MOVEM.%c\t%s\t%s", SizeLetter(), operand.c_str(), list.c_str());
        return Format("MOVEM.%c\t%s\t%s", SizeLetter(), list.c_str(), operand.c_str());
      }
    }
    if (op == 0x4E72) return Format("STOP\t#%04X", NextWord());
    return std::nullopt;
  }

  Text Quick(const char* name) {
    size_ = SizeField();
    if (!Accepts(modes::kAlterable)) return std::nullopt;
    // A zero data field means 8, so 5040 is ADDQ.B #8, D0.
    int data = RegHigh() == 0 ? 8 : RegHigh();
    return Format("%s.%c\t#%X\t%s", name, SizeLetter(), data, EffectiveAddress().c_str());
  }

  Text Group5() {
    int condition = Bits(8, 4);
    // DBcc is size field 3 with mode 1, which the Scc mask would reject, so it is tested first.
    if ((opcode_ & 0xF0F8) == 0x50C8) return Format("DB%s\tD%d\t%s", kConditions[condition], Reg(), WordTarget().c_str());
    // With a size field other than 3, bit 8 chooses SUBQ; without it, decoding falls to ADDQ.
    if (SizeField() != 3 && Bit8()) return Quick("SUBQ");
    if (SizeField() == 3) {
      size_ = 0;
      if (!Accepts(modes::kDataAlterable)) return std::nullopt;
      return Format("S%s\t%s", kConditions[condition], EffectiveAddress().c_str());
    }
    return Quick("ADDQ");
  }

  Text Group6() {
    const char* condition = kBranchConditions[Bits(8, 4)];
    int8_t displacement = static_cast<int8_t>(opcode_ & 0xFF);
    // A nonzero byte displacement is relative to the address after the opcode. Example: 6006 at
    // 1000 targets 001008, and 60FE targets 001000.
    if (displacement != 0)
      return Format("B%s.S\t%06X", condition, address_ + 2 + static_cast<uint32_t>(static_cast<int32_t>(displacement)));
    // A zero byte means a word displacement follows, based on that word's address.
    return Format("B%s\t%s", condition, WordTarget().c_str());
  }

  Text Group7() {
    if (Bit8()) return std::nullopt;
    // The data byte is printed as its raw hex value, so 70FF shows #FF.
    return Format("MOVEQ\t#%X, D%d", opcode_ & 0xFF, RegHigh());
  }

  // Word-sized source operand into Dn: DIVU, DIVS, MULU, MULS.
  Text WordSourceToData(const char* name) {
    size_ = 1;
    if (!Accepts(modes::kData)) return std::nullopt;
    std::string operand = EffectiveAddress();
    return Format("%s\t%s\tD%d", name, operand.c_str(), RegHigh());
  }

  // The register/memory pairs of SBCD, ABCD, SUBX, ADDX: source bits 2-0, destination 11-9.
  Text RegisterPair(const std::string& name) {
    // Bit 3 chooses the predecrement memory form over the data-register form.
    if (opcode_ & 0x08) return Format("%s\t-(A%d)\t-(A%d)", name.c_str(), Reg(), RegHigh());
    return Format("%s\tD%d\tD%d", name.c_str(), Reg(), RegHigh());
  }

  // OR, AND, SUB, ADD, EOR between Dn and an effective address.
  Text DataRegisterToMemory(const char* name, const char* mask) {
    size_ = SizeField();
    if (!Accepts(mask)) return std::nullopt;
    return Format("%s.%c\tD%d\t%s", name, SizeLetter(), RegHigh(), EffectiveAddress().c_str());
  }
  Text MemoryToDataRegister(const char* name, const char* mask) {
    size_ = SizeField();
    if (!Accepts(mask)) return std::nullopt;
    std::string operand = EffectiveAddress();
    return Format("%s.%c\t%s\tD%d", name, SizeLetter(), operand.c_str(), RegHigh());
  }
  Text AddressOperation(const char* name, int size) {
    size_ = size;
    if (!Accepts(modes::kAll)) return std::nullopt;
    std::string operand = EffectiveAddress();
    return Format("%s.%c\t%s\tA%d", name, SizeLetter(), operand.c_str(), RegHigh());
  }

  Text Group8() {
    // SBCD (bits 8-4 equal to 10000) is matched before OR's register-to-memory form, whose mask
    // would reject modes 0 and 1 anyway.
    if ((opcode_ & 0x01F0) == 0x0100) return RegisterPair("SBCD");
    if ((opcode_ & 0x01C0) == 0x00C0) return WordSourceToData("DIVU");
    if ((opcode_ & 0x01C0) == 0x01C0) return WordSourceToData("DIVS");
    if (Bit8()) return DataRegisterToMemory("OR", modes::kMemoryAlterable);
    return MemoryToDataRegister("OR", modes::kData);
  }

  Text AddSubtract(const char* base) {
    std::string name = base;
    // The X forms have bits 5-4 clear, meaning EA modes 0 and 1. kMemoryAlterable rejects those
    // modes, so the X forms must be matched first.
    if (SizeField() != 3 && Bit8() && (opcode_ & 0x30) == 0) {
      size_ = SizeField();
      return RegisterPair(name + "X." + SizeLetter());
    }
    // Size field 3 with bit 8 set is the long address form; without bit 8 it is the word form.
    if ((opcode_ & 0x01C0) == 0x01C0) return AddressOperation((name + "A").c_str(), 2);
    if ((opcode_ & 0x01C0) == 0x00C0) return AddressOperation((name + "A").c_str(), 1);
    if (Bit8()) return DataRegisterToMemory(base, modes::kMemoryAlterable);
    return MemoryToDataRegister(base, modes::kAllAddressNotByte);
  }

  Text Group11() {
    // CMPM takes the mode-1 slot of the EOR form, which kDataAlterable would reject.
    if (SizeField() != 3 && Bit8() && Mode() == 1) {
      size_ = SizeField();
      return Format("CMPM.%c\t(A%d)+\t(A%d)+", SizeLetter(), Reg(), RegHigh());
    }
    if ((opcode_ & 0x01C0) == 0x01C0) return AddressOperation("CMPA", 2);
    if ((opcode_ & 0x01C0) == 0x00C0) return AddressOperation("CMPA", 1);
    if (!Bit8()) return MemoryToDataRegister("CMP", modes::kAllAddressNotByte);
    return DataRegisterToMemory("EOR", modes::kDataAlterable);
  }

  Text Group12() {
    // The operation mode field in bits 8-3: 01000 is Dn with Dn, 01001 is An with An, and 10001 is
    // Dn with An.
    switch (opcode_ & 0x01F8) {
      case 0x0188: return Format("EXG\tD%d\tA%d", RegHigh(), Reg());
      case 0x0148: return Format("EXG\tA%d\tA%d", RegHigh(), Reg());
      case 0x0140: return Format("EXG\tD%d\tD%d", RegHigh(), Reg());
      default: break;
    }
    if ((opcode_ & 0x01C0) == 0x00C0) return WordSourceToData("MULU");
    if ((opcode_ & 0x01C0) == 0x01C0) return WordSourceToData("MULS");
    Text text = Bit8() ? DataRegisterToMemory("AND", modes::kMemoryAlterable)
                       : MemoryToDataRegister("AND", modes::kData);
    // ABCD is reached only when AND rejects the word, which happens for modes 0 and 1 with bit 8
    // set.
    if (text) return text;
    if ((opcode_ & 0x01F0) == 0x0100) return RegisterPair("ABCD");
    return std::nullopt;
  }

  Text Group14() {
    char direction = Bit8() ? 'L' : 'R';
    // A size field of 3 marks the memory form, which shifts one word by one bit, with the type in
    // bits 10-9.
    if (SizeField() == 3) {
      // Memory form: one word shifted by one bit. Bit 11 set is no 68000 instruction.
      if (opcode_ & 0x0800) return std::nullopt;
      size_ = 1;
      if (!Accepts(modes::kMemoryAlterable)) return std::nullopt;
      return Format("%s%c\t%s", kShiftNames[Bits(9, 2)], direction, EffectiveAddress().c_str());
    }
    size_ = SizeField();
    const char* name = kShiftNames[Bits(3, 2)];
    // Bit 5 set takes the count from a data register; otherwise bits 11-9 give 1-8, where 0 means
    // 8. Example: E348 gives "LSL.W\t#1\tD0".
    if (opcode_ & 0x20) return Format("%s%c.%c\tD%d\tD%d", name, direction, SizeLetter(), RegHigh(), Reg());
    int count = RegHigh() == 0 ? 8 : RegHigh();
    return Format("%s%c.%c\t#%X\tD%d", name, direction, SizeLetter(), count, Reg());
  }

  // The bytes are only viewed, never copied, so the caller's buffer must outlive the decoder.
  std::span<const uint8_t> code_;
  // The address of code_[0], used for branch and PC-relative targets.
  uint32_t address_;
  uint32_t position_ = 0;
  uint16_t opcode_ = 0;
  int size_ = 0;
};

}  // namespace

// Builds a fresh decoder per call, so no state carries over between instructions.
Instruction Disassemble(std::span<const uint8_t> code, uint32_t address) {
  return Decoder(code, address).Run();
}

}  // namespace fennik
