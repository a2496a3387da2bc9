#pragma once
// One component's part of a machine state: a flat little-endian byte stream written and read by
// the same function. A component describes its state once, as a list of Io calls, and the
// archive either appends the values (saving) or fills them in (loading):
//
//   void CZX8302::StateIo(CStateArchive& ar) { ar.Io(baudCode_); ar.Io(mode_); ... }
//
// Reading past the end of the chunk or a value out of its range makes the archive fail (Ok()
// false, with a message) and yields zeros from then on, so a damaged chunk never reads outside
// its bytes. Version() is the chunk's version as written, for components that changed.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace tarvel {

class CStateArchive {
 public:
  // An archive that collects what is saved.
  CStateArchive() = default;
  // An archive that reads one chunk's bytes (which must outlive it).
  CStateArchive(std::span<const uint8_t> bytes, uint32_t version)
      : loading_(true), input_(bytes), version_(version) {}

  bool Loading() const { return loading_; }
  uint32_t Version() const { return version_; }
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // Marks the chunk as unusable (the first message is kept).
  void Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
  }
  // Everything read: a chunk with bytes left over is damaged too.
  bool AtEnd() const { return position_ == input_.size(); }
  std::vector<uint8_t>& Output() { return output_; }

  void Bytes(void* data, size_t length) {
    if (!loading_) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      output_.insert(output_.end(), bytes, bytes + length);
      return;
    }
    if (!Ok() || input_.size() - position_ < length) {
      Fail("a chunk ends early");
      std::memset(data, 0, length);
      return;
    }
    std::memcpy(data, input_.data() + position_, length);
    position_ += length;
  }

  template <typename T>
    requires std::is_arithmetic_v<T>
  void Io(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      uint8_t byte = value ? 1 : 0;
      Bytes(&byte, 1);
      if (loading_) {
        if (byte > 1) Fail("a flag out of range");
        value = byte != 0;
      }
    } else {
      Bytes(&value, sizeof value);  // the host is little-endian (x86-64, ARM64)
    }
  }
  template <typename T>
    requires std::is_enum_v<T>
  void Io(T& value) {
    auto raw = static_cast<std::underlying_type_t<T>>(value);
    Io(raw);
    value = static_cast<T>(raw);
  }
  // An enumeration whose values run from 0 to last: anything else fails.
  template <typename T>
  void IoEnum(T& value, T last) {
    Io(value);
    if (loading_ && static_cast<uint64_t>(value) > static_cast<uint64_t>(last)) {
      Fail("a value out of range");
      value = T{};
    }
  }
  template <typename T>
  void Io(std::atomic<T>& value) {
    T plain = value.load();
    Io(plain);
    if (loading_) value.store(plain);
  }
  template <typename T, size_t N>
  void Io(std::array<T, N>& values) {
    for (T& value : values) Io(value);
  }
  template <typename T, size_t N>
  void Io(T (&values)[N]) {
    for (T& value : values) Io(value);
  }
  // A count written before a variable-length value; loading refuses one above limit.
  uint32_t Count(size_t count, size_t limit) {
    uint32_t n = static_cast<uint32_t>(count);
    Io(n);
    if (loading_ && n > limit) {
      Fail("a length out of range");
      return 0;
    }
    return n;
  }
  void Io(std::string& text, size_t limit = 1 << 20) {
    const uint32_t n = Count(text.size(), limit);
    if (loading_) text.assign(n, '\0');
    if (n > 0) Bytes(text.data(), n);
  }
  template <typename T>
  void Io(std::vector<T>& values, size_t limit = 1 << 28) {
    const uint32_t n = Count(values.size(), limit);
    if (loading_) values.assign(n, T{});
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      if (n > 0) Bytes(values.data(), n * sizeof(T));
    } else {
      for (T& value : values) Io(value);
    }
  }
  template <typename T>
  void Io(std::deque<T>& values, size_t limit = 1 << 20) {
    const uint32_t n = Count(values.size(), limit);
    if (loading_) values.assign(n, T{});
    for (T& value : values) Io(value);
  }

 private:
  bool loading_ = false;
  std::vector<uint8_t> output_;
  std::span<const uint8_t> input_;
  size_t position_ = 0;
  uint32_t version_ = 0;
  std::string error_;
};

// A standard random engine keeps its state as text.
template <typename Engine>
void IoRandomEngine(CStateArchive& ar, Engine& engine) {
  std::string text;
  if (!ar.Loading()) {
    std::ostringstream out;
    out << engine;
    text = out.str();
  }
  ar.Io(text, 4096);
  if (ar.Loading() && ar.Ok()) {
    std::istringstream in(text);
    in >> engine;
    if (in.fail()) ar.Fail("a random generator's state is damaged");
  }
}

}  // namespace tarvel
