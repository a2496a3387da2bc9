/*
 * Builds the 65536-entry table that maps each opcode word to the handler the processor runs for
 * it. kBasePatterns pairs 16-character bit patterns ('1' a fixed one, 'x' a free bit, anything
 * else a fixed zero) with a family that returns a handler for each opcode it is given.
 * BuildDecodeTable first fills every entry with the illegal-instruction handler. It then applies
 * the patterns in list order, so a later, narrower pattern overwrites an earlier, general one.
 * After that come the line A and line F ranges, the optional host calls and, when SMSQ asked for
 * it, the MOVEC skip. The processor reaches the result through CpuState.DecodeTable.
 * InstallSmsqMovec and StartDecodeSession switch the MOVEC entries on and off between sessions,
 * and the Register and Set functions let other code patch entries once a build has run.
 */
#include "cpu/decode_table.h"

#include <cstdlib>

#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/operands.h"

namespace tarvel {

// Cleared by every BuildDecodeTable, because the fill there replaces every entry. Whatever
// installs timed handler variants has to install them again, and set this flag again, after each
// rebuild.
bool TimedVariantsInstalled = false;

namespace {

// The single handler array. The first BuildDecodeTable allocates it and later builds refill the
// same block, so the pointer copied into CpuState.DecodeTable stays valid across rebuilds. It is
// null until the first successful build, and the Register and Set functions need it to be
// non-null.
InstructionHandler* table = nullptr;
// Set by InstallSmsqMovec and cleared by StartDecodeSession. BuildDecodeTable reads it so that a
// rebuild during an SMSQ session keeps the MOVEC skip entries.
bool movecInstalled = false;
// The withHostCalls argument of the last build. StartDecodeSession reads it so that its rebuild
// installs the host calls exactly as the previous build did.
bool builtWithHostCalls = true;

// Each pattern beside the form it serves. Within a group the general pattern comes first,
// narrower patterns for frequent special forms follow (their families pick instances that are
// already specialised by mode), and patterns for invalid forms come after what they cut into.
constexpr DecodePattern kBasePatterns[] = {
    // 0000
    {"0000000000xxxxxx", &ops::ImmediateArith, "ORI.B"},
    {"0000000001xxxxxx", &ops::ImmediateArith, "ORI.W"},
    {"0000000010xxxxxx", &ops::ImmediateArith, "ORI.L"},
    {"00000000xx001xxx", &ops::Illegal, "illegal"},
    {"0000000000111100", &ops::ImmediateToCcrOrSr, "ORI to CCR"},
    {"0000000001111100", &ops::ImmediateToCcrOrSr, "ORI to SR"},
    {"0000xxx100xxxxxx", &ops::BitDynamic, "BTST Dn"},
    {"0000xxx101xxxxxx", &ops::BitDynamic, "BCHG Dn"},
    {"0000xxx110xxxxxx", &ops::BitDynamic, "BCLR Dn"},
    {"0000xxx111xxxxxx", &ops::BitDynamic, "BSET Dn"},
    {"0000xxx100001xxx", &ops::Movep, "MOVEP"},
    {"0000xxx101001xxx", &ops::Movep, "MOVEP"},
    {"0000xxx110001xxx", &ops::Movep, "MOVEP"},
    {"0000xxx111001xxx", &ops::Movep, "MOVEP"},
    {"0000001000xxxxxx", &ops::ImmediateArith, "ANDI.B"},
    {"0000001001xxxxxx", &ops::ImmediateArith, "ANDI.W"},
    {"0000001010xxxxxx", &ops::ImmediateArith, "ANDI.L"},
    {"00000010xx001xxx", &ops::Illegal, "illegal"},
    {"0000001000111100", &ops::ImmediateToCcrOrSr, "ANDI to CCR"},
    {"0000001001111100", &ops::ImmediateToCcrOrSr, "ANDI to SR"},
    {"0000010000xxxxxx", &ops::ImmediateArith, "SUBI.B"},
    {"0000010001xxxxxx", &ops::ImmediateArith, "SUBI.W"},
    {"0000010010xxxxxx", &ops::ImmediateArith, "SUBI.L"},
    {"00000100xx001xxx", &ops::Illegal, "illegal"},
    {"0000011000xxxxxx", &ops::ImmediateArith, "ADDI.B"},
    {"0000011001xxxxxx", &ops::ImmediateArith, "ADDI.W"},
    {"0000011010xxxxxx", &ops::ImmediateArith, "ADDI.L"},
    {"00000110xx001xxx", &ops::Illegal, "illegal"},
    {"0000100000xxxxxx", &ops::BitStatic, "BTST #"},
    {"0000100001xxxxxx", &ops::BitStatic, "BCHG #"},
    {"0000100010xxxxxx", &ops::BitStatic, "BCLR #"},
    {"0000100011xxxxxx", &ops::BitStatic, "BSET #"},
    {"00001000xx1111xx", &ops::Illegal, "illegal"},
    {"0000101000xxxxxx", &ops::ImmediateArith, "EORI.B"},
    {"0000101001xxxxxx", &ops::ImmediateArith, "EORI.W"},
    {"0000101010xxxxxx", &ops::ImmediateArith, "EORI.L"},
    {"00001010xx001xxx", &ops::Illegal, "illegal"},
    {"0000101000111100", &ops::ImmediateToCcrOrSr, "EORI to CCR"},
    {"0000101001111100", &ops::ImmediateToCcrOrSr, "EORI to SR"},
    {"0000110000xxxxxx", &ops::ImmediateArith, "CMPI.B"},
    {"0000110000000xxx", &ops::ImmediateArith, "CMPI.B"},
    {"0000110000000000", &ops::ImmediateArith, "CMPI.B"},
    {"0000110000111001", &ops::ImmediateArith, "CMPI.B"},
    {"0000110001xxxxxx", &ops::ImmediateArith, "CMPI.W"},
    {"0000110001000xxx", &ops::ImmediateArith, "CMPI.W"},
    {"0000110010xxxxxx", &ops::ImmediateArith, "CMPI.L"},
    {"0000110010000xxx", &ops::ImmediateArith, "CMPI.L"},
    {"00001100xx001xxx", &ops::Illegal, "illegal"},
    {"00001100xx11101x", &ops::Illegal, "illegal"},
    {"00001100xx1111xx", &ops::Illegal, "illegal"},
    // 0001, 0010, 0011
    {"0001xxxxxxxxxxxx", &ops::Move, "MOVE.B"},
    {"0001xxxxxx000xxx", &ops::Move, "MOVE.B"},
    {"0001xxx000xxxxxx", &ops::Move, "MOVE.B"},
    {"0001xxx000000xxx", &ops::Move, "MOVE.B"},
    {"0010xxxxxxxxxxxx", &ops::Move, "MOVE.L"},
    {"0010xxx011011xxx", &ops::Move, "MOVE.L"},
    {"0010xxx100100xxx", &ops::Move, "MOVE.L"},
    {"0010xxxxxx000xxx", &ops::Move, "MOVE.L"},
    {"0010xxx000xxxxxx", &ops::Move, "MOVE.L"},
    {"0010xxx000000xxx", &ops::Move, "MOVE.L"},
    {"0010xxxxxx110110", &ops::Move, "MOVE.L"},
    {"0010xxx000110110", &ops::Move, "MOVE.L"},
    {"0010xxx001xxxxxx", &ops::Movea, "MOVEA.L"},
    {"0010xxx001001xxx", &ops::Movea, "MOVEA.L"},
    {"0011xxxxxxxxxxxx", &ops::Move, "MOVE.W"},
    {"0011xxxxxx000xxx", &ops::Move, "MOVE.W"},
    {"0011xxx000xxxxxx", &ops::Move, "MOVE.W"},
    {"0011xxx000011xxx", &ops::Move, "MOVE.W"},
    {"0011xxx000000xxx", &ops::Move, "MOVE.W"},
    {"0011xxx001xxxxxx", &ops::Movea, "MOVEA.W"},
    {"000101x111xxxxxx", &ops::Illegal, "illegal"},
    {"001001x111xxxxxx", &ops::Illegal, "illegal"},
    {"001101x111xxxxxx", &ops::Illegal, "illegal"},
    {"0001xxx001xxxxxx", &ops::Illegal, "illegal"},
    {"0001xxxxxx001xxx", &ops::Illegal, "illegal"},
    {"00011xx111xxxxxx", &ops::Illegal, "illegal"},
    {"00101xx111xxxxxx", &ops::Illegal, "illegal"},
    {"00111xx111xxxxxx", &ops::Illegal, "illegal"},
    {"001xxxxxxx11111x", &ops::Illegal, "illegal"},
    {"0001xxxxxx11111x", &ops::Illegal, "illegal"},
    {"001xxxxxxx111101", &ops::Illegal, "illegal"},
    {"0001xxxxxx111101", &ops::Illegal, "illegal"},
    // 0100
    {"0100000000xxxxxx", &ops::Unary, "NEGX.B"},
    {"0100000001xxxxxx", &ops::Unary, "NEGX.W"},
    {"0100000010xxxxxx", &ops::Unary, "NEGX.L"},
    {"01000000xx001xxx", &ops::Illegal, "illegal"},
    {"01000000xx11101x", &ops::Illegal, "illegal"},
    {"01000000xx1111xx", &ops::Illegal, "illegal"},
    {"0100000011xxxxxx", &ops::MoveFromSr, "MOVE from SR"},
    {"0100000011001xxx", &ops::Illegal, "illegal"},
    {"010000001111101x", &ops::Illegal, "illegal"},
    {"01000000111111xx", &ops::Illegal, "illegal"},
    {"0100xxx110xxxxxx", &ops::Chk, "CHK"},
    {"0100xxx110001xxx", &ops::Illegal, "illegal"},
    {"0100xxx111xxxxxx", &ops::Lea, "LEA"},
    {"0100xxx11100xxxx", &ops::Illegal, "illegal"},
    {"0100xxx111011xxx", &ops::Illegal, "illegal"},
    {"0100xxx111100xxx", &ops::Illegal, "illegal"},
    {"0100xxx1111111xx", &ops::Illegal, "illegal"},
    {"0100001000xxxxxx", &ops::Unary, "CLR.B"},
    {"0100001001xxxxxx", &ops::Unary, "CLR.W"},
    {"0100001010xxxxxx", &ops::Unary, "CLR.L"},
    {"0100001010011xxx", &ops::Unary, "CLR.L"},
    {"0100001011xxxxxx", &ops::MoveFromCcr, "MOVE from CCR"},
    {"01000010xx001xxx", &ops::Illegal, "illegal"},
    {"01000010xx11101x", &ops::Illegal, "illegal"},
    {"01000010xx1111xx", &ops::Illegal, "illegal"},
    {"0100010000xxxxxx", &ops::Unary, "NEG.B"},
    {"0100010001xxxxxx", &ops::Unary, "NEG.W"},
    {"0100010010xxxxxx", &ops::Unary, "NEG.L"},
    {"01000100xx11101x", &ops::Illegal, "illegal"},
    {"01000100xx1111xx", &ops::Illegal, "illegal"},
    {"0100010011xxxxxx", &ops::MoveToCcr, "MOVE to CCR"},
    {"01000100xx001xxx", &ops::Illegal, "illegal"},
    {"0100011000xxxxxx", &ops::Unary, "NOT.B"},
    {"0100011001xxxxxx", &ops::Unary, "NOT.W"},
    {"0100011010xxxxxx", &ops::Unary, "NOT.L"},
    {"01000110xx11101x", &ops::Illegal, "illegal"},
    {"01000110xx1111xx", &ops::Illegal, "illegal"},
    {"0100011011xxxxxx", &ops::MoveToSr, "MOVE to SR"},
    {"01000110xx001xxx", &ops::Illegal, "illegal"},
    {"010001101111111x", &ops::Illegal, "illegal"},
    {"0100011011111101", &ops::Illegal, "illegal"},
    {"0100100000xxxxxx", &ops::Nbcd, "NBCD"},
    {"0100100000001xxx", &ops::Illegal, "illegal"},
    {"010010000011101x", &ops::Illegal, "illegal"},
    {"01001000001111xx", &ops::Illegal, "illegal"},
    {"0100100001xxxxxx", &ops::Pea, "PEA"},
    {"0100100001001xxx", &ops::Illegal, "illegal"},
    {"0100100001011xxx", &ops::Illegal, "illegal"},
    {"0100100001100xxx", &ops::Illegal, "illegal"},
    {"01001000011111xx", &ops::Illegal, "illegal"},
    {"0100100001000xxx", &ops::Swap, "SWAP"},
    {"0100100010xxxxxx", &ops::MovemToMemory, "MOVEM.W to memory"},
    {"0100100010000xxx", &ops::Ext, "EXT.W"},
    {"0100100011xxxxxx", &ops::MovemToMemory, "MOVEM.L to memory"},
    {"010010001x001xxx", &ops::Illegal, "illegal"},
    {"010010001x011xxx", &ops::Illegal, "illegal"},
    {"010010001x11101x", &ops::Illegal, "illegal"},
    {"010010001x1111xx", &ops::Illegal, "illegal"},
    {"0100100011000xxx", &ops::Ext, "EXT.L"},
    {"0100101000xxxxxx", &ops::Unary, "TST.B"},
    {"0100101001xxxxxx", &ops::Unary, "TST.W"},
    {"0100101010xxxxxx", &ops::Unary, "TST.L"},
    {"0100101011xxxxxx", &ops::Tas, "TAS"},
    {"01001010xx001xxx", &ops::Illegal, "illegal"},
    {"01001010xx11101x", &ops::Illegal, "illegal"},
    {"01001010xx1111xx", &ops::Illegal, "illegal"},
    {"0100110010xxxxxx", &ops::MovemToRegisters, "MOVEM.W to registers"},
    {"0100110011xxxxxx", &ops::MovemToRegisters, "MOVEM.L to registers"},
    {"010011001x001xxx", &ops::Illegal, "illegal"},
    {"010011001x100xxx", &ops::Illegal, "illegal"},
    {"010011001x1111xx", &ops::Illegal, "illegal"},
    {"010011100100xxxx", &ops::Trap, "TRAP"},
    {"0100111001000000", &ops::TrapQdos, "TRAP #0"},
    {"0100111001000001", &ops::TrapQdos, "TRAP #1"},
    {"0100111001000010", &ops::TrapQdos, "TRAP #2"},
    {"0100111001000011", &ops::TrapQdos, "TRAP #3"},
    {"0100111001000100", &ops::TrapQdos, "TRAP #4"},
    {"0100111001010xxx", &ops::Link, "LINK"},
    {"0100111001011xxx", &ops::Unlk, "UNLK"},
    {"0100111001100xxx", &ops::MoveToUsp, "MOVE An,USP"},
    {"0100111001101xxx", &ops::MoveFromUsp, "MOVE USP,An"},
    {"0100111001110000", &ops::Reset, "RESET"},
    {"0100111001110001", &ops::Nop, "NOP"},
    {"0100111001110010", &ops::Stop, "STOP"},
    {"0100111001110011", &ops::Rte, "RTE"},
    {"0100111001110101", &ops::Rts, "RTS"},
    {"0100111001110110", &ops::Trapv, "TRAPV"},
    {"0100111001110111", &ops::Rtr, "RTR"},
    {"0100111010xxxxxx", &ops::Jsr, "JSR"},
    {"0100111010111010", &ops::Jsr, "JSR"},
    {"0100111011xxxxxx", &ops::Jmp, "JMP"},
    {"010011101x00xxxx", &ops::Illegal, "illegal"},
    {"010011101x011xxx", &ops::Illegal, "illegal"},
    {"010011101x100xxx", &ops::Illegal, "illegal"},
    {"010011101x1111xx", &ops::Illegal, "illegal"},
    // 0101
    {"0101xxx000xxxxxx", &ops::Quick, "ADDQ.B"},
    {"0101xxx001xxxxxx", &ops::Quick, "ADDQ.W"},
    {"0101xxx010xxxxxx", &ops::Quick, "ADDQ.L"},
    {"0101xxx001001xxx", &ops::Quick, "ADDQ.W"},
    {"0101xxx010001xxx", &ops::Quick, "ADDQ.L"},
    {"0101100001001xxx", &ops::Quick, "ADDQ.W"},
    {"0101100010001xxx", &ops::Quick, "ADDQ.L"},
    {"0101000001001xxx", &ops::Quick, "ADDQ.W"},
    {"0101000010001xxx", &ops::Quick, "ADDQ.L"},
    {"0101xxxx11xxxxxx", &ops::Scc, "Scc"},
    {"0101000011xxxxxx", &ops::Scc, "ST"},
    {"0101000111xxxxxx", &ops::Scc, "SF"},
    {"0101xxxx11001xxx", &ops::Dbcc, "DBcc"},
    {"0101000111001000", &ops::Dbcc, "DBF D0"},
    {"0101000111001001", &ops::Dbcc, "DBF D1"},
    {"0101000111001010", &ops::Dbcc, "DBF D2"},
    {"0101000111001011", &ops::Dbcc, "DBF D3"},
    {"0101000111001100", &ops::Dbcc, "DBF D4"},
    {"0101000111001101", &ops::Dbcc, "DBF D5"},
    {"0101000111001110", &ops::Dbcc, "DBF D6"},
    {"0101000111001111", &ops::Dbcc, "DBF D7"},
    {"0101xxx100xxxxxx", &ops::Quick, "SUBQ.B"},
    {"0101xxx101xxxxxx", &ops::Quick, "SUBQ.W"},
    {"0101xxx110xxxxxx", &ops::Quick, "SUBQ.L"},
    {"0101xxxx00001xxx", &ops::Illegal, "illegal"},
    {"0101xxxxxx11101x", &ops::Illegal, "illegal"},
    {"0101xxxxxx1111xx", &ops::Illegal, "illegal"},
    {"0101001110000000", &ops::Quick, "SUBQ.L"},
    {"0101xxx101001xxx", &ops::Quick, "SUBQ.W"},
    {"0101xxx110001xxx", &ops::Quick, "SUBQ.L"},
    {"0101100101001xxx", &ops::Quick, "SUBQ.W"},
    {"0101100110001xxx", &ops::Quick, "SUBQ.L"},
    {"0101000101001xxx", &ops::Quick, "SUBQ.W"},
    {"0101000110001xxx", &ops::Quick, "SUBQ.L"},
    // 0110
    {"0110xxxxxxxxxxx0", &ops::Branch, "Bcc"},
    {"0110xxxxxxxxxxx1", &ops::Branch, "Bcc/BRA with odd displacement"},
    {"01100110xxxxxxx0", &ops::Branch, "Bcc"},
    {"0110011000000110", &ops::Branch, "Bcc"},
    {"01101010xxxxxxx0", &ops::Branch, "Bcc"},
    {"01101011xxxxxxx0", &ops::Branch, "Bcc"},
    {"01101100xxxxxxx0", &ops::Branch, "Bcc"},
    {"01101101xxxxxxx0", &ops::Branch, "Bcc"},
    {"01101110xxxxxxx0", &ops::Branch, "Bcc"},
    {"01101111xxxxxxx0", &ops::Branch, "Bcc"},
    {"01100101xxxxxxx0", &ops::Branch, "Bcc"},
    {"01100100xxxxxxx0", &ops::Branch, "Bcc"},
    {"01100111xxxxxxx0", &ops::Branch, "Bcc"},
    {"0110xxxx00000000", &ops::Branch, "Bcc"},
    {"0110011100000000", &ops::Branch, "Bcc"},
    {"0110011000000000", &ops::Branch, "Bcc"},
    {"01100000xxxxxxx0", &ops::Branch, "BRA"},
    {"0110000000000000", &ops::Branch, "BRA"},
    {"01100001xxxxxxxx", &ops::Branch, "BSR"},
    // 0111
    {"0111xxx00xxxxxxx", &ops::Moveq, "MOVEQ"},
    {"0111xxx01xxxxxxx", &ops::Moveq, "MOVEQ"},
    {"0111xxx000000000", &ops::Moveq, "MOVEQ"},
    {"0111000000000000", &ops::Moveq, "MOVEQ"},
    // 1000
    {"1000xxx100xxxxxx", &ops::AluToMemory, "OR.B Dn,<ea>"},
    {"1000xxx101xxxxxx", &ops::AluToMemory, "OR.W Dn,<ea>"},
    {"1000xxx110xxxxxx", &ops::AluToMemory, "OR.L Dn,<ea>"},
    {"1000xxxxxx000xxx", &ops::Illegal, "illegal"},
    {"1000xxxxxx11101x", &ops::Illegal, "illegal"},
    {"1000xxxxxx1111xx", &ops::Illegal, "illegal"},
    {"1000xxx000xxxxxx", &ops::AluToRegister, "OR.B <ea>,Dn"},
    {"1000xxx001xxxxxx", &ops::AluToRegister, "OR.W <ea>,Dn"},
    {"1000xxx010xxxxxx", &ops::AluToRegister, "OR.L <ea>,Dn"},
    {"1000xxx011xxxxxx", &ops::Divu, "DIVU"},
    {"1000xxx111xxxxxx", &ops::Divs, "DIVS"},
    {"1000xxxxxx001xxx", &ops::Illegal, "illegal"},
    {"1000xxxx1111111x", &ops::Illegal, "illegal"},
    {"1000xxxx11111101", &ops::Illegal, "illegal"},
    {"1000xxx10000xxxx", &ops::Sbcd, "SBCD"},
    // 1001
    {"1001xxx000xxxxxx", &ops::AluToRegister, "SUB.B <ea>,Dn"},
    {"1001xxx001xxxxxx", &ops::AluToRegister, "SUB.W <ea>,Dn"},
    {"1001xxx010xxxxxx", &ops::AluToRegister, "SUB.L <ea>,Dn"},
    {"1001xxx001000xxx", &ops::AluToRegister, "SUB.W <ea>,Dn"},
    {"1001xxx010000xxx", &ops::AluToRegister, "SUB.L <ea>,Dn"},
    {"1001xxx000001xxx", &ops::Illegal, "illegal"},
    {"1001xxx0xx111101", &ops::Illegal, "illegal"},
    {"1001xxx0xx111110", &ops::Illegal, "illegal"},
    {"1001xxx0xx111111", &ops::Illegal, "illegal"},
    {"1001xxx100xxxxxx", &ops::AluToMemory, "SUB.B Dn,<ea>"},
    {"1001xxx101xxxxxx", &ops::AluToMemory, "SUB.W Dn,<ea>"},
    {"1001xxx110xxxxxx", &ops::AluToMemory, "SUB.L Dn,<ea>"},
    {"1001xxx1xx111010", &ops::Illegal, "illegal"},
    {"1001xxx1xx111011", &ops::Illegal, "illegal"},
    {"1001xxx1001111xx", &ops::Illegal, "illegal"},
    {"1001xxx1011111xx", &ops::Illegal, "illegal"},
    {"1001xxx1101111xx", &ops::Illegal, "illegal"},
    {"1001xxx011xxxxxx", &ops::AddressArith, "SUBA.W"},
    {"1001xxx111xxxxxx", &ops::AddressArith, "SUBA.L"},
    {"1001xxx100000xxx", &ops::ExtendedArith, "SUBX.B"},
    {"1001xxx101000xxx", &ops::ExtendedArith, "SUBX.W"},
    {"1001xxx110000xxx", &ops::ExtendedArith, "SUBX.L"},
    {"1001xxx100001xxx", &ops::ExtendedArith, "SUBX.B"},
    {"1001xxx101001xxx", &ops::ExtendedArith, "SUBX.W"},
    {"1001xxx110001xxx", &ops::ExtendedArith, "SUBX.L"},
    // 1011
    {"1011xxx000xxxxxx", &ops::AluToRegister, "CMP.B"},
    {"1011xxx001xxxxxx", &ops::AluToRegister, "CMP.W"},
    {"1011xxx010xxxxxx", &ops::AluToRegister, "CMP.L"},
    {"1011xxx000000xxx", &ops::AluToRegister, "CMP.B"},
    {"1011xxx000101xxx", &ops::AluToRegister, "CMP.B"},
    {"1011xxx001000xxx", &ops::AluToRegister, "CMP.W"},
    {"1011xxx010000xxx", &ops::AluToRegister, "CMP.L"},
    {"1011xxx011xxxxxx", &ops::AddressArith, "CMPA.W"},
    {"1011xxx111xxxxxx", &ops::AddressArith, "CMPA.L"},
    {"1011xxx111001xxx", &ops::AddressArith, "CMPA.L"},
    {"1011xxx100xxxxxx", &ops::AluToMemory, "EOR.B"},
    {"1011xxx101xxxxxx", &ops::AluToMemory, "EOR.W"},
    {"1011xxx110xxxxxx", &ops::AluToMemory, "EOR.L"},
    {"1011xxx100001xxx", &ops::Cmpm, "CMPM"},
    {"1011xxx101001xxx", &ops::Cmpm, "CMPM"},
    {"1011xxx110001xxx", &ops::Cmpm, "CMPM"},
    // 1100
    {"1100xxx000xxxxxx", &ops::AluToRegister, "AND.B <ea>,Dn"},
    {"1100xxx001xxxxxx", &ops::AluToRegister, "AND.W <ea>,Dn"},
    {"1100xxx010xxxxxx", &ops::AluToRegister, "AND.L <ea>,Dn"},
    {"1100xxx010000xxx", &ops::AluToRegister, "AND.L <ea>,Dn"},
    {"1100xxx0xx111101", &ops::Illegal, "illegal"},
    {"1100xxx0xx111110", &ops::Illegal, "illegal"},
    {"1100xxx0xx111111", &ops::Illegal, "illegal"},
    {"1100xxx011xxxxxx", &ops::Mulu, "MULU"},
    {"1100xxx100xxxxxx", &ops::AluToMemory, "AND.B Dn,<ea>"},
    {"1100xxx101xxxxxx", &ops::AluToMemory, "AND.W Dn,<ea>"},
    {"1100xxx110xxxxxx", &ops::AluToMemory, "AND.L Dn,<ea>"},
    {"1100xxx110000xxx", &ops::Illegal, "illegal"},
    {"1100xxx1xx111010", &ops::Illegal, "illegal"},
    {"1100xxx1xx111011", &ops::Illegal, "illegal"},
    {"1100xxx1001111xx", &ops::Illegal, "illegal"},
    {"1100xxx1011111xx", &ops::Illegal, "illegal"},
    {"1100xxx1101111xx", &ops::Illegal, "illegal"},
    {"1100xxx111xxxxxx", &ops::Muls, "MULS"},
    {"1100xxxxxx001xxx", &ops::Illegal, "illegal"},
    {"1100xxx10000xxxx", &ops::Abcd, "ABCD"},
    {"1100xxx101000xxx", &ops::Exg, "EXG"},
    {"1100xxx101001xxx", &ops::Exg, "EXG"},
    {"1100xxx110001xxx", &ops::Exg, "EXG"},
    // 1101
    {"1101xxx000xxxxxx", &ops::AluToRegister, "ADD.B <ea>,Dn"},
    {"1101xxx001xxxxxx", &ops::AluToRegister, "ADD.W <ea>,Dn"},
    {"1101xxx010xxxxxx", &ops::AluToRegister, "ADD.L <ea>,Dn"},
    {"1101xxx000000xxx", &ops::AluToRegister, "ADD.B <ea>,Dn"},
    {"1101xxx001000xxx", &ops::AluToRegister, "ADD.W <ea>,Dn"},
    {"1101xxx010000xxx", &ops::AluToRegister, "ADD.L <ea>,Dn"},
    {"1101xxx100xxxxxx", &ops::AluToMemory, "ADD.B Dn,<ea>"},
    {"1101xxx101xxxxxx", &ops::AluToMemory, "ADD.W Dn,<ea>"},
    {"1101xxx110xxxxxx", &ops::AluToMemory, "ADD.L Dn,<ea>"},
    {"1101xxx011xxxxxx", &ops::AddressArith, "ADDA.W"},
    {"1101xxx111xxxxxx", &ops::AddressArith, "ADDA.L"},
    {"1101xxx011000xxx", &ops::AddressArith, "ADDA.W"},
    {"1101xxx111000xxx", &ops::AddressArith, "ADDA.L"},
    {"1101xxx100000xxx", &ops::ExtendedArith, "ADDX.B"},
    {"1101xxx101000xxx", &ops::ExtendedArith, "ADDX.W"},
    {"1101xxx110000xxx", &ops::ExtendedArith, "ADDX.L"},
    {"1101xxx100001xxx", &ops::ExtendedArith, "ADDX.B"},
    {"1101xxx101001xxx", &ops::ExtendedArith, "ADDX.W"},
    {"1101xxx110001xxx", &ops::ExtendedArith, "ADDX.L"},
    // 1110
    {"1110xxx000001xxx", &ops::ShiftRegister, "LSR.B #"},
    {"1110xxx100001xxx", &ops::ShiftRegister, "LSL.B #"},
    {"1110001000001xxx", &ops::ShiftRegister, "LSR.B #"},
    {"1110001100001xxx", &ops::ShiftRegister, "LSL.B #"},
    {"1110xxx001001xxx", &ops::ShiftRegister, "LSR.W #"},
    {"1110xxx101001xxx", &ops::ShiftRegister, "LSL.W #"},
    {"1110001001001xxx", &ops::ShiftRegister, "LSR.W #"},
    {"1110001101001xxx", &ops::ShiftRegister, "LSL.W #"},
    {"1110xxx010001xxx", &ops::ShiftRegister, "LSR.L #"},
    {"1110xxx110001xxx", &ops::ShiftRegister, "LSL.L #"},
    {"1110001010001xxx", &ops::ShiftRegister, "LSR.L #"},
    {"1110001110001xxx", &ops::ShiftRegister, "LSL.L #"},
    {"1110010110001xxx", &ops::ShiftRegister, "LSL.L #"},
    {"1110xxx000101xxx", &ops::ShiftRegister, "LSR.B by register"},
    {"1110xxx100101xxx", &ops::ShiftRegister, "LSL.B by register"},
    {"1110xxx001101xxx", &ops::ShiftRegister, "LSR.W by register"},
    {"1110xxx101101xxx", &ops::ShiftRegister, "LSL.W by register"},
    {"1110xxx010101xxx", &ops::ShiftRegister, "LSR.L by register"},
    {"1110xxx110101xxx", &ops::ShiftRegister, "LSL.L by register"},
    {"1110xxx000000xxx", &ops::ShiftRegister, "ASR.B #"},
    {"1110xxx100000xxx", &ops::ShiftRegister, "ASL.B #"},
    {"1110xxx001000xxx", &ops::ShiftRegister, "ASR.W #"},
    {"1110xxx101000xxx", &ops::ShiftRegister, "ASL.W #"},
    {"1110xxx010000xxx", &ops::ShiftRegister, "ASR.L #"},
    {"1110xxx110000xxx", &ops::ShiftRegister, "ASL.L #"},
    {"1110xxx000100xxx", &ops::ShiftRegister, "ASR.B by register"},
    {"1110xxx100100xxx", &ops::ShiftRegister, "ASL.B by register"},
    {"1110xxx001100xxx", &ops::ShiftRegister, "ASR.W by register"},
    {"1110xxx101100xxx", &ops::ShiftRegister, "ASL.W by register"},
    {"1110xxx010100xxx", &ops::ShiftRegister, "ASR.L by register"},
    {"1110xxx110100xxx", &ops::ShiftRegister, "ASL.L by register"},
    {"1110xxx000010xxx", &ops::ShiftRegister, "ROXR.B #"},
    {"1110xxx100010xxx", &ops::ShiftRegister, "ROXL.B #"},
    {"1110xxx001010xxx", &ops::ShiftRegister, "ROXR.W #"},
    {"1110xxx101010xxx", &ops::ShiftRegister, "ROXL.W #"},
    {"1110xxx010010xxx", &ops::ShiftRegister, "ROXR.L #"},
    {"1110xxx110010xxx", &ops::ShiftRegister, "ROXL.L #"},
    {"1110xxx000110xxx", &ops::ShiftRegister, "ROXR.B by register"},
    {"1110xxx100110xxx", &ops::ShiftRegister, "ROXL.B by register"},
    {"1110xxx001110xxx", &ops::ShiftRegister, "ROXR.W by register"},
    {"1110xxx101110xxx", &ops::ShiftRegister, "ROXL.W by register"},
    {"1110xxx010110xxx", &ops::ShiftRegister, "ROXR.L by register"},
    {"1110xxx110110xxx", &ops::ShiftRegister, "ROXL.L by register"},
    {"1110xxx000011xxx", &ops::ShiftRegister, "ROR.B #"},
    {"1110xxx100011xxx", &ops::ShiftRegister, "ROL.B #"},
    {"1110xxx001011xxx", &ops::ShiftRegister, "ROR.W #"},
    {"1110xxx101011xxx", &ops::ShiftRegister, "ROL.W #"},
    {"1110xxx010011xxx", &ops::ShiftRegister, "ROR.L #"},
    {"1110xxx110011xxx", &ops::ShiftRegister, "ROL.L #"},
    {"1110xxx000111xxx", &ops::ShiftRegister, "ROR.B by register"},
    {"1110xxx100111xxx", &ops::ShiftRegister, "ROL.B by register"},
    {"1110xxx001111xxx", &ops::ShiftRegister, "ROR.W by register"},
    {"1110xxx101111xxx", &ops::ShiftRegister, "ROL.W by register"},
    {"1110xxx010111xxx", &ops::ShiftRegister, "ROR.L by register"},
    {"1110xxx110111xxx", &ops::ShiftRegister, "ROL.L by register"},
    {"1110000011xxxxxx", &ops::ShiftMemory, "ASR memory"},
    {"1110000111xxxxxx", &ops::ShiftMemory, "ASL memory"},
    {"1110001011xxxxxx", &ops::ShiftMemory, "LSR memory"},
    {"1110001111xxxxxx", &ops::ShiftMemory, "LSL memory"},
    {"1110010011xxxxxx", &ops::ShiftMemory, "ROXR memory"},
    {"1110010111xxxxxx", &ops::ShiftMemory, "ROXL memory"},
    {"1110011011xxxxxx", &ops::ShiftMemory, "ROR memory"},
    {"1110011111xxxxxx", &ops::ShiftMemory, "ROL memory"},
    {"11100xxx1100xxxx", &ops::Illegal, "illegal"},
    {"11100xxx1111101x", &ops::Illegal, "illegal"},
    {"11100xxx111111xx", &ops::Illegal, "illegal"},
};

// fixed holds the bits that must be one and free holds the bits that may take either value. Any
// bit set in neither must be zero, so fixed and free never overlap.
struct PatternBits {
  uint16_t fixed;
  uint16_t free;
};

// Reads exactly 16 characters, most significant bit first. For example, "0100111001010xxx" gives
// fixed 0x4E50 and free 0x0007, which covers LINK on A0 to A7.
PatternBits Parse(const char* pattern) {
  PatternBits bits{0, 0};
  // The pattern must have at least 16 characters. Characters other than '1', 'x' and 'X' add no
  // bit, so they stand for a zero in that position.
  for (int i = 0; i < 16; ++i) {
    uint16_t bit = static_cast<uint16_t>(0x8000u >> i);
    char c = pattern[i];
    if (c == '1') bits.fixed |= bit;
    else if (c == 'x' || c == 'X') bits.free |= bit;
  }
  return bits;
}

// Calls visit for every opcode the pattern matches: all combinations of its free bits.
template <class Visit>
void ForEachOpcode(const char* pattern, Visit visit) {
  PatternBits bits = Parse(pattern);
  // Enumeration starts from the subset that has every free bit set, so opcodes are visited from
  // the highest to the lowest.
  uint16_t subset = bits.free;
  for (;;) {
    // The visit comes before the zero test, so the opcode made of the fixed bits alone is also
    // visited. A pattern with no free bits therefore visits exactly one opcode.
    visit(static_cast<uint16_t>(bits.fixed | subset));
    if (subset == 0) break;
    // Subtracting one and masking with free steps to the next smaller subset of the free bits. For
    // example, with free = 0x0005 the subsets go 5, 4, 1, 0, which is four visits, 2 to the power
    // of the number of free bits.
    subset = static_cast<uint16_t>((subset - 1) & bits.free);
  }
}

// Both the fill value of every build and the pointer that ops::Illegal returns.
// RegisterPatternIfLegal recognises invalid entries by comparing against this exact function, so
// both must stay this one function.
void IllegalHandler() { RaiseException(kVectorIllegal); }

// MOVEC under SMSQ with the Aurora card: the control register word is skipped.
void MovecSkip() { ops::FetchWord(); }

}  // namespace

// Gives the base pattern list in registration order. The order carries meaning, because a later
// entry overrides every opcode it shares with an earlier one.
std::span<const DecodePattern> BasePatterns() { return kBasePatterns; }

// Lets other code compare a table entry with the illegal handler without needing this file's
// private function.
InstructionHandler IllegalInstructionHandler() { return &IllegalHandler; }

namespace ops {
// Ignores the opcode and always returns the shared illegal handler. An invalid-form pattern
// therefore writes the same pointer as the initial fill, and RegisterPatternIfLegal treats the two
// alike.
InstructionHandler Illegal(uint16_t) { return &IllegalHandler; }
}  // namespace ops

// Overwrites every opcode the pattern matches, including entries that are currently illegal. It
// requires a built table.
void RegisterPattern(const char* pattern, InstructionHandler handler) {
  ForEachOpcode(pattern, [&](uint16_t opcode) { table[TableIndex(opcode)] = handler; });
}

// Replaces only entries that are not the illegal handler. A broad pattern can therefore cover
// invalid forms without enabling them. For example, "0100xxx111xxxxxx" would replace the LEA
// entries but leave alone the 0100xxx11100xxxx opcodes that the base list marks as illegal.
void RegisterPatternIfLegal(const char* pattern, InstructionHandler handler) {
  ForEachOpcode(pattern, [&](uint16_t opcode) {
    // The reference writes straight into the table slot, so the test and the store act on the same
    // entry.
    InstructionHandler& entry = table[TableIndex(opcode)];
    if (entry != &IllegalHandler) entry = handler;
  });
}

// Calls the family once for each matched opcode, so it can return a handler specialised to that
// opcode's mode and register fields rather than a single handler for the whole range.
void RegisterPatternFamily(const char* pattern, ops::Family family) {
  ForEachOpcode(pattern, [&](uint16_t opcode) { table[TableIndex(opcode)] = family(opcode); });
}

// Replaces a single entry. It requires a built table and, like the other setters, is undone by the
// next BuildDecodeTable.
void SetOpcodeHandler(uint16_t opcode, InstructionHandler handler) { table[TableIndex(opcode)] = handler; }

// Returns nullptr before the first build, so it can be called at any time.
InstructionHandler OpcodeHandler(uint16_t opcode) { return table ? table[TableIndex(opcode)] : nullptr; }

// Returns false only when the first allocation fails. In that case CpuState.DecodeTable and the
// other state are left as they were. Every later call reuses the existing block and succeeds.
bool BuildDecodeTable(bool withHostCalls) {
  if (!table) {
    table = static_cast<InstructionHandler*>(std::calloc(65536, sizeof(InstructionHandler)));
    if (!table) return false;
  }
  // Published before the fill. The pointer is the same on every rebuild, because the block is
  // allocated only once.
  CpuState.DecodeTable = table;
  // Recorded so that StartDecodeSession can repeat this build with the same host-call choice.
  builtWithHostCalls = withHostCalls;
  // The reset to the illegal handler is needed on every rebuild, not only the first. Entries set
  // by an earlier build, by RegisterPattern or by SetOpcodeHandler would otherwise survive, and
  // any opcode that no pattern covers has to end up illegal.
  for (uint32_t i = 0; i < 65536; ++i) table[i] = &IllegalHandler;
  // Applied in list order, so the last pattern that matches an opcode decides its entry. For
  // example, 0x003C is first matched by "0000000000xxxxxx" (ORI.B), is not matched by
  // "00000000xx001xxx" because its mode field is 111, and is then taken by the later exact pattern
  // "0000000000111100" (ORI to CCR).
  for (const DecodePattern& entry : kBasePatterns) RegisterPatternFamily(entry.pattern, entry.family);
  // No base pattern begins with 1010 or 1111, so the line A and line F families take their whole
  // ranges without overriding any base entry.
  RegisterPatternFamily("1010xxxxxxxxxxxx", &ops::LineA);
  RegisterPatternFamily("1111xxxxxxxxxxxx", &ops::LineF);
  // Runs after every base and line A/F entry, so nothing in this build overwrites what
  // EnterHostCalls installs. It is skipped when the build is asked for no host calls.
  if (withHostCalls) EnterHostCalls();
  TimedVariantsInstalled = false;
  // The fill above put 0x4E7A and 0x4E7B back to their base entries. During an SMSQ session the
  // skip handler has to be restored, and it goes last so that no other step of the build can
  // overwrite it.
  if (movecInstalled) {
    SetOpcodeHandler(0x4E7A, &MovecSkip);
    SetOpcodeHandler(0x4E7B, &MovecSkip);
  }
  return true;
}

// Records the MOVEC choice so that later rebuilds keep it. It patches the live table only when one
// exists; if none exists yet, the first build installs the entries from the flag.
void InstallSmsqMovec() {
  movecInstalled = true;
  if (table) {
    SetOpcodeHandler(0x4E7A, &MovecSkip);
    SetOpcodeHandler(0x4E7B, &MovecSkip);
  }
  // Set whether or not the table exists yet. StartDecodeSession does not change this flag.
  CpuState.OddAccessAllowed = true;
}

// Does nothing when MOVEC was never installed. Otherwise it rebuilds so that 0x4E7A and 0x4E7B go
// back to their base entries, and the rebuild also discards any other patches made since the last
// build.
void StartDecodeSession() {
  if (!movecInstalled) return;
  // The flag has to be cleared before the rebuild. BuildDecodeTable reads it, and if it were still
  // set the rebuild would install MovecSkip again.
  movecInstalled = false;
  // With no table there is nothing to undo. The next BuildDecodeTable finds the flag cleared and
  // builds without the MOVEC entries.
  if (table) BuildDecodeTable(builtWithHostCalls);
}

}  // namespace tarvel
