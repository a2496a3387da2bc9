#pragma once
// One QL serial or parallel channel (SER1-SER4, PAR1-PAR2) over its host byte pipe.
//
// The channel holds what the QL's open options asked for (parity, 7 or 8 bits, handshake,
// CR/LF translation and an end-of-file character) and a small receive ring. Bytes coming in
// are masked to the character size, translated and cut at the end-of-file character on their
// way into the ring; bytes going out are translated and given their mark bit on their way to
// the host. Results towards the QL are QDOS error codes.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "devices/serial_driver.h"

namespace tarvel {

class CSerial {
 public:
  static constexpr uint32_t kRingSize = 512;

  CSerial(std::unique_ptr<ISerDriver> driver, int channelIndex, bool handshakeCapable, bool inputCapable);
  virtual ~CSerial();
  CSerial(const CSerial&) = delete;
  CSerial& operator=(const CSerial&) = delete;

  // Programs the host port for the rate (and the channel's line settings); host result.
  virtual int32_t SetBaud(uint32_t baud);
  // The port's error state: 0, or -13 after line errors.
  virtual int32_t CheckStatus();

  // Back to the state of a fresh open: nothing received, no parity, 8 bits, no translation,
  // no end-of-file character; handshake as given.
  void ResetState(bool handshakeOn);
  // The open options after the device name (E O M S H I R Z C F V, any case): 0, or -15 for
  // an unknown option or H on a port without handshake lines.
  int32_t ApplyOptions(std::string_view options);
  // Opens the host port and programs it; the host result of the first failure.
  int32_t OpenPort(int hostPortIndex, uint32_t baud);
  // Closes the port; with sendEndOfFile the end-of-file character goes out first. Host result.
  int32_t ClosePort(bool sendEndOfFile);

  // QDOS operations on host buffers. Each answers a QDOS code.
  int32_t TestPending();
  int32_t ReadBytes(uint8_t* destination, uint32_t count, uint32_t& got);
  int32_t ReadLine(uint8_t* destination, uint32_t room, uint32_t& got);
  // Sends what the port takes now: all of it (0), a part while the port holds its output
  // (-1, not complete), or -13 on a host failure.
  int32_t Write(const uint8_t* bytes, uint32_t count, uint32_t& sent);
  bool IsHeld() { return open_ && driver_->IsHeld(); }

  ISerDriver& Driver() { return *driver_; }
  bool IsOpen() const { return open_; }
  bool InputCapable() const { return inputCapable_; }
  bool HandshakeCapable() const { return handshakeCapable_; }
  int ChannelIndex() const { return channelIndex_; }

  bool inputAllowed = true;
  bool outputAllowed = true;
  bool translate = false;
  bool endOfFileEnabled = false;
  uint8_t endOfFileChar = 0x1A;
  bool endOfFileSeen = false;
  bool handshake = true;
  char parity = 0;  // 'E', 'O', 'M', 'S' or 0
  int dataBits = 8;
  int hostPort = 0;

 protected:
  // Refills the ring from the host; host result.
  int32_t Refill();
  uint8_t TakeFromRing();
  // Bytes as they go to the line: translated, top bit set or cleared.
  void Encode(uint8_t* bytes, uint32_t count) const;

  std::unique_ptr<ISerDriver> driver_;
  int channelIndex_;
  bool handshakeCapable_;
  bool inputCapable_;
  bool open_ = false;
  bool moreInput_ = false;
  std::array<uint8_t, kRingSize> ring_{};
  uint32_t ringCount_ = 0;
  uint32_t ringRead_ = 0;
  uint32_t ringWrite_ = 0;
};

// A serial channel on a host terminal (COM1-COM4).
class CSer : public CSerial {
 public:
  CSer(int channelIndex, const HostPortDevices& devices);
  int32_t SetBaud(uint32_t baud) override;
  int32_t CheckStatus() override;

 private:
  CHwDriver& Hardware() { return static_cast<CHwDriver&>(*driver_); }
};

// A serial channel bound to the printer emulation.
class CSerialPrinter : public CSerial {
 public:
  CSerialPrinter(int channelIndex, IPrinterSink*& sink);
  ~CSerialPrinter() override;
};

// A parallel channel (LPT1-LPT2): output only, no handshake lines.
class CPar : public CSerial {
 public:
  CPar(int channelIndex, const HostPortDevices& devices);
};

// The serial log lines share one limit per program run (the first 50 are written).
bool SerialLogAllowed();
void ResetSerialLogLimit();

}  // namespace tarvel
