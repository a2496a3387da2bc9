/*
 * Evaluates debugger expressions with a recursive-descent parser that has one method per
 * precedence level. Each method takes a 32-bit unsigned accumulator by reference and returns false
 * on failure. EvaluateExpression removes blanks and tabs, then Run starts at LogicalOr and fails
 * unless the whole text is consumed. Fail records only the first error in error_, and Failed
 * reports kSyntax when none was recorded. ReadRegister and WriteRegister map register and flag
 * names onto a RegisterRecord, and the parser's "#name" operands read through ReadRegister.
 */
#include "fennik/expression.h"

#include <cctype>

namespace fennik {
namespace {

// SR's S bit, which decides whether a7 names the supervisor or the user stack pointer.
constexpr uint16_t kSupervisorBit = 0x2000;

std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Status register bit of a one-letter flag name, or -1.
int FlagBit(std::string_view name) {
  if (name.size() != 1) return -1;
  switch (name[0]) {
    case 'c': return 0;
    case 'v': return 1;
    case 'z': return 2;
    case 'n': return 3;
    case 'x': return 4;
    case 's': return 13;
    case 't': return 15;
    default: return -1;
  }
}

// d0-d7 gives 0-7, a0-a7 gives 8-15, anything else -1.
int DataOrAddressRegister(std::string_view name) {
  if (name.size() != 2 || name[1] < '0' || name[1] > '7') return -1;
  if (name[0] == 'd') return name[1] - '0';
  if (name[0] == 'a') return 8 + (name[1] - '0');
  return -1;
}

// A 'b' or 'w' suffix sign-extends the low byte or word, and 'l' or 0 leaves the value as it is;
// for example 0x80 with 'b' gives 0xFFFFFF80.
uint32_t SignExtend(uint32_t value, char suffix) {
  if (suffix == 'b') return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value & 0xFF)));
  if (suffix == 'w') return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value & 0xFFFF)));
  return value;
}

class Parser {
 public:
  Parser(std::string text, const ExpressionContext& context) : text_(std::move(text)), context_(context) {}

  ExpressionResult Run() {
    uint32_t value = 0;
    if (!LogicalOr(value)) return Failed();
    if (position_ != text_.size()) {
      Fail(ExpressionError::kSyntax);
      return Failed();
    }
    ExpressionResult result;
    result.value = static_cast<int32_t>(value);
    return result;
  }

 private:
  ExpressionResult Failed() const {
    ExpressionResult result;
    result.error = error_ == ExpressionError::kNone ? ExpressionError::kSyntax : error_;
    return result;
  }
  // Always returns false so that callers can write "return Fail(...)"; a later error never
  // overwrites the first.
  bool Fail(ExpressionError error) {
    if (error_ == ExpressionError::kNone) error_ = error;
    return false;
  }

  // Past the end this yields '\0', which no operator, digit or letter test accepts, so every loop
  // stops at the end of the text.
  char Peek(size_t ahead = 0) const { return position_ + ahead < text_.size() ? text_[position_ + ahead] : '\0'; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++position_;
    return true;
  }
  bool Take(const char* two) {
    if (Peek() != two[0] || Peek(1) != two[1]) return false;
    position_ += 2;
    return true;
  }
  // An optional ".b", ".w" or ".l" (any case); returns the letter or 0.
  char TakeSizeSuffix() {
    // Nothing is consumed unless both the '.' and a valid letter are present, so ".q" stays in the
    // text and fails later as trailing text.
    if (Peek() != '.') return 0;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(Peek(1))));
    if (letter != 'b' && letter != 'w' && letter != 'l') return 0;
    position_ += 2;
    return letter;
  }

  // Guards every recursion, so that no input can exhaust the stack.
  struct Depth {
    explicit Depth(Parser& parser) : parser_(parser) { ++parser_.depth_; }
    ~Depth() { --parser_.depth_; }
    // Unary is entered for every prefix and for every bracket, so this one check bounds all
    // nesting; more than 64 levels fail with kTooDeep, and the destructor restores the count on
    // every return path.
    bool Ok() { return parser_.depth_ <= kMaxExpressionDepth || parser_.Fail(ExpressionError::kTooDeep); }
    Parser& parser_;
  };

  // Level 7: ||, both sides always evaluated.
  bool LogicalOr(uint32_t& value) {
    if (!LogicalAnd(value)) return false;
    while (Take("||")) {
      uint32_t right = 0;
      if (!LogicalAnd(right)) return false;
      // The result is normalised to 0 or 1; the right side has already been parsed and evaluated,
      // including any memory read it contains.
      value = (value != 0 || right != 0) ? 1 : 0;
    }
    return true;
  }

  // Level 6: &&, both sides always evaluated.
  bool LogicalAnd(uint32_t& value) {
    if (!Comparison(value)) return false;
    while (Take("&&")) {
      uint32_t right = 0;
      if (!Comparison(right)) return false;
      value = (value != 0 && right != 0) ? 1 : 0;
    }
    return true;
  }

  // Level 5: signed comparisons, left to right.
  bool Comparison(uint32_t& value) {
    if (!Bitwise(value)) return false;
    for (;;) {
      int op;
      // The two-character operators are tried first, so "<=" is not read as '<' followed by a
      // stray '='.
      if (Take("==")) op = 0;
      else if (Take("!=")) op = 1;
      else if (Take("<=")) op = 2;
      else if (Take(">=")) op = 3;
      else if (Take('<')) op = 4;
      else if (Take('>')) op = 5;
      else return true;
      uint32_t right = 0;
      if (!Bitwise(right)) return false;
      // Comparison is signed: 0xFFFFFFFF < 1 is true because the left side is -1.
      int32_t a = static_cast<int32_t>(value), b = static_cast<int32_t>(right);
      bool result = op == 0 ? a == b : op == 1 ? a != b : op == 2 ? a <= b : op == 3 ? a >= b : op == 4 ? a < b : a > b;
      value = result ? 1 : 0;
    }
  }

  // Level 4: single &, ^ and |, one level, left to right. A doubled && or || is left for the
  // looser levels.
  bool Bitwise(uint32_t& value) {
    if (!Additive(value)) return false;
    for (;;) {
      char op = Peek();
      // An '&' or '|' that is followed by the same character is left untouched, so LogicalAnd or
      // LogicalOr can take the doubled operator.
      if (!((op == '&' && Peek(1) != '&') || op == '^' || (op == '|' && Peek(1) != '|'))) return true;
      ++position_;
      uint32_t right = 0;
      if (!Additive(right)) return false;
      value = op == '&' ? value & right : op == '^' ? value ^ right : value | right;
    }
  }

  // Level 3: + and -, wrapping.
  bool Additive(uint32_t& value) {
    if (!Multiplicative(value)) return false;
    for (;;) {
      char op = Peek();
      if (op != '+' && op != '-') return true;
      ++position_;
      uint32_t right = 0;
      if (!Multiplicative(right)) return false;
      value = op == '+' ? value + right : value - right;
    }
  }

  // Level 2: * wrapping, / signed and truncating toward zero. The one quotient that does not
  // fit, -2147483648 / -1, wraps to -2147483648 like the multiplication would.
  bool Multiplicative(uint32_t& value) {
    if (!Unary(value)) return false;
    for (;;) {
      char op = Peek();
      if (op != '*' && op != '/') return true;
      ++position_;
      uint32_t right = 0;
      if (!Unary(right)) return false;
      if (op == '*') {
        value *= right;
        continue;
      }
      if (right == 0) return Fail(ExpressionError::kDivisionByZero);
      // The division is done in 64 bits so that -2147483648 / -1 gives 2147483648 without
      // overflow; the cast then wraps it to 0x80000000.
      int64_t quotient = static_cast<int64_t>(static_cast<int32_t>(value)) / static_cast<int32_t>(right);
      value = static_cast<uint32_t>(quotient);
    }
  }

  // Level 1: any run of + and - signs, then '!' or '~' applied to the operand that follows
  // (which may carry prefixes of its own), or an operand.
  bool Unary(uint32_t& value) {
    Depth depth(*this);
    if (!depth.Ok()) return false;
    bool negate = false;
    while (Peek() == '+' || Peek() == '-') negate ^= text_[position_++] == '-';
    if (Take('!')) {
      if (!Unary(value)) return false;
      value = value == 0 ? 1 : 0;
    } else if (Take('~')) {
      if (!Unary(value)) return false;
      value = ~value;
    } else if (!Operand(value)) {
      return false;
    }
    if (negate) value = 0u - value;
    return true;
  }

  bool Operand(uint32_t& value) {
    char c = Peek();
    if (c == '#') {
      ++position_;
      return Register(value);
    }
    if (c == '(') {
      ++position_;
      if (!LogicalOr(value)) return false;
      if (!Take(')')) return Fail(ExpressionError::kSyntax);
      value = SignExtend(value, TakeSizeSuffix());
      return true;
    }
    if (c == '@') {
      ++position_;
      // The size suffix comes before the address: "@.w#a0" reads two bytes at A0. The address is
      // one Unary operand, so "@#a0+4" reads at A0 and then adds 4.
      char suffix = TakeSizeSuffix();
      uint32_t length = suffix == 'b' ? 1 : suffix == 'w' ? 2 : 4;
      uint32_t address = 0;
      if (!Unary(address)) return false;
      if (!context_.readMemory) return Fail(ExpressionError::kNoMemory);
      uint8_t bytes[4] = {};
      if (!context_.readMemory(address, bytes, length)) return Fail(ExpressionError::kNoMemory);
      value = 0;
      // The bytes are assembled big-endian: 12 34 read as a word gives 0x1234.
      for (uint32_t i = 0; i < length; ++i) value = value << 8 | bytes[i];
      return true;
    }
    // A name is the longest run of lowercase letters. If no variable has that name, the text falls
    // through to Number, so "add" reads as hex 0xADD.
    if (c >= 'a' && c <= 'z' && context_.variables) {
      size_t end = position_;
      while (end < text_.size() && text_[end] >= 'a' && text_[end] <= 'z') ++end;
      auto found = context_.variables->find(text_.substr(position_, end - position_));
      if (found != context_.variables->end()) {
        position_ = end;
        value = static_cast<uint32_t>(found->second);
        return true;
      }
    }
    return Number(value);
  }

  bool Number(uint32_t& value) {
    value = 0;
    // '&' starts a decimal number with an optional sign of its own; "&-10" gives 0xFFFFFFF6, and
    // digits beyond 32 bits wrap.
    if (Take('&')) {
      bool negative = false;
      if (Peek() == '+' || Peek() == '-') negative = text_[position_++] == '-';
      size_t start = position_;
      while (std::isdigit(static_cast<unsigned char>(Peek()))) value = value * 10 + static_cast<uint32_t>(text_[position_++] - '0');
      if (position_ == start) return Fail(ExpressionError::kSyntax);
      if (negative) value = 0u - value;
      return true;
    }
    size_t start = position_;
    // The shift drops the high bits, so a hex number of more than eight digits keeps only its last
    // eight.
    while (std::isxdigit(static_cast<unsigned char>(Peek()))) {
      char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[position_++])));
      value = value << 4 | static_cast<uint32_t>(d <= '9' ? d - '0' : d - 'a' + 10);
    }
    return position_ != start || Fail(ExpressionError::kSyntax);
  }

  bool Register(uint32_t& value) {
    // Without a register record a '#' operand is a syntax error.
    if (!context_.registers) return Fail(ExpressionError::kSyntax);
    size_t start = position_;
    while (std::isalnum(static_cast<unsigned char>(Peek()))) ++position_;
    std::string name = Lower(std::string_view(text_).substr(start, position_ - start));
    std::optional<uint32_t> read = ReadRegister(name, *context_.registers);
    if (!read) return Fail(ExpressionError::kSyntax);
    value = *read;
    // Only data and address registers take a size suffix. "#pc.w" leaves ".w" unread, and Run then
    // fails on the trailing text.
    if (DataOrAddressRegister(name) >= 0) value = SignExtend(value, TakeSizeSuffix());
    return true;
  }

  std::string text_;
  // A reference: the context must outlive the Parser, which EvaluateExpression guarantees by
  // running the parser within the call.
  const ExpressionContext& context_;
  size_t position_ = 0;
  int depth_ = 0;
  ExpressionError error_ = ExpressionError::kNone;
};

}  // namespace

ExpressionResult EvaluateExpression(std::string_view text, const ExpressionContext& context) {
  std::string compact;
  for (char c : text)
    if (c != ' ' && c != '\t') compact += c;
  return Parser(std::move(compact), context).Run();
}

std::optional<uint32_t> ReadRegister(std::string_view rawName, const RegisterRecord& registers) {
  std::string name = Lower(rawName);
  bool supervisor = registers.sr & kSupervisorBit;
  int index = DataOrAddressRegister(name);
  if (index >= 0 && index < 8) return registers.d[index];
  if (index >= 8 && index < 15) return registers.a[index - 8];
  // a7 is the stack pointer that SR's S bit selects: ssp in supervisor mode, usp otherwise.
  if (index == 15) return supervisor ? registers.ssp : registers.usp;
  if (name == "pc") return registers.pc;
  if (name == "usp") return registers.usp;
  if (name == "ssp") return registers.ssp;
  if (name == "sr") return registers.sr;
  int bit = FlagBit(name);
  // A flag reads as 0 or 1 from its SR bit; for example "z" gives bit 2.
  if (bit >= 0) return (registers.sr >> bit) & 1u;
  return std::nullopt;
}

bool WriteRegister(std::string_view rawName, uint32_t value, RegisterRecord& registers) {
  std::string name = Lower(rawName);
  bool supervisor = registers.sr & kSupervisorBit;
  // An unknown name changes nothing and returns false.
  int index = DataOrAddressRegister(name);
  // Names are matched in the same order as in ReadRegister, so each name writes the register it
  // reads.
  if (index >= 0 && index < 8) registers.d[index] = value;
  else if (index >= 8 && index < 15) registers.a[index - 8] = value;
  else if (index == 15) (supervisor ? registers.ssp : registers.usp) = value;
  else if (name == "pc") registers.pc = value;
  else if (name == "usp") registers.usp = value;
  else if (name == "ssp") registers.ssp = value;
  else if (name == "sr") registers.sr = static_cast<uint16_t>(value);
  else if (int bit = FlagBit(name); bit >= 0)
    registers.sr = static_cast<uint16_t>((registers.sr & ~(1u << bit)) | ((value & 1u) << bit));
  else
    return false;
  return true;
}

}  // namespace fennik
