#pragma once
// Byte pipes to the host's devices behind the QL's serial and parallel channels.
//
// A QL channel never names a host path: SER channels are bound by the configuration to a
// port number (COM1-COM4), PAR channels are LPT1-LPT2, and the user's own settings (never a
// configuration file, which may come from anyone) say which host device each number is. A
// serial port is a terminal device programmed with termios; a parallel port is anything that
// takes bytes: a printer device, a FIFO read by a spooler, or a plain file.
//
// Every descriptor is non-blocking: a device that holds its output or has nothing to read
// answers at once, and the QL's own time-out handling retries. Nothing here ever waits for a
// peer.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tarvel {

// The host devices of the numbered ports, from the user's settings.
struct HostPortDevices {
  std::array<std::string, 4> com{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  std::array<std::string, 2> lpt{"/dev/lp0", "/dev/lp1"};
};

// How a serial line is programmed (the termios side of a channel's options).
struct SerialLine {
  uint32_t baud = 9600;
  bool handshake = true;  // RTS/CTS
  int dataBits = 8;       // bits per character before a parity bit is added
  char parity = 0;        // 'E', 'O' (generated and checked by the port) or 0
};

// A byte pipe to a host device. Results are 0 or a host error number (support/errors.h).
class ISerDriver {
 public:
  virtual ~ISerDriver() = default;
  virtual int32_t Open(int portIndex) {
    (void)portIndex;
    return 0;
  }
  virtual int32_t Close() { return 0; }
  virtual int32_t SetTimeouts(bool inputCapable) {
    (void)inputCapable;
    return 0;
  }
  // Reads what has arrived, up to count bytes, without waiting.
  virtual int32_t Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
    (void)buffer, (void)count;
    got = 0;
    return 0;
  }
  // Writes what the device takes now; `sent` may be short of count when the device holds its
  // output (then the result is still 0).
  virtual int32_t Write(const uint8_t* buffer, uint32_t count, uint32_t& sent) = 0;
  // Bytes waiting in the host's receive queue.
  virtual int32_t Available(uint32_t& count) {
    count = 0;
    return 0;
  }
  // The device holds output back (waits for CTS).
  virtual bool IsHeld() { return false; }
};

// A host device opened by its port number: "COM" ports are terminals (exclusive, programmed
// with termios), "LPT" ports are printers, FIFOs or files (output only).
class CHwDriver : public ISerDriver {
 public:
  CHwDriver(const char* prefix, const HostPortDevices& devices) : prefix_(prefix), devices_(devices) {}
  ~CHwDriver() override;

  int32_t Open(int portIndex) override;
  int32_t Close() override;
  int32_t SetTimeouts(bool inputCapable) override;
  int32_t Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
  int32_t Write(const uint8_t* buffer, uint32_t count, uint32_t& sent) override;
  int32_t Available(uint32_t& count) override;
  bool IsHeld() override;

  // Terminals only: programs the line (raw bytes, one stop bit, DTR on). 0 or the host error.
  int32_t SetLine(const SerialLine& line);
  // Terminals only: reads the line's error counters; `lineErrors` tells whether overrun,
  // parity or framing errors came since the last call. 0 or the host error.
  int32_t TakeLineErrors(bool& lineErrors);
  bool IsTerminal() const { return terminal_; }
  // The line as last programmed.
  const SerialLine& Line() const { return line_; }
  const std::string& Path() const { return path_; }

 private:
  std::string prefix_;
  const HostPortDevices& devices_;
  std::string path_;
  int fd_ = -1;
  bool terminal_ = false;
  bool handshake_ = false;
  SerialLine line_;
  std::array<int, 4> errorCounts_{};  // frame, overrun, parity, buffer overrun
};

// What the printer emulation offers the serial channel bound to it: a byte sink.
class IPrinterSink {
 public:
  virtual ~IPrinterSink() = default;
  virtual void Begin() {}
  virtual void Put(const uint8_t* bytes, uint32_t count) = 0;
  virtual void End() {}
};

// A serial channel set to "Printer": its bytes go to the printer emulation's sink (the
// machine's CVirtualPrinter); without a sink they are accepted and dropped.
class CPrinterDriver : public ISerDriver {
 public:
  explicit CPrinterDriver(IPrinterSink*& sink) : sink_(sink) {}
  int32_t Open(int portIndex) override;
  int32_t Close() override;
  int32_t Write(const uint8_t* buffer, uint32_t count, uint32_t& sent) override;

 private:
  IPrinterSink*& sink_;
  bool open_ = false;
};

}  // namespace tarvel
