/*
 * Implements the QDOS side of a serial or parallel channel on top of an ISerDriver. The open
 * options set the parity, bit, handshake, translation and end-of-file fields. Refill moves host
 * bytes into a 512-byte ring, masking, translating and cutting them at the end-of-file mark on the
 * way. TestPending, ReadBytes and ReadLine drain the ring and refill it on demand, while Write
 * encodes a copy of the data and sends it. CSer programs real line settings and reports line
 * errors; CSerialPrinter feeds the printer sink, and CPar has neither input nor handshake.
 */
#include "devices/serial_channel.h"

#include <algorithm>
#include <vector>

#include "filesys/drive.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {

namespace {

constexpr int kSerialLogLimit = 50;
int serialLogLines = 0;

}  // namespace

// Every call counts, so from the 51st call on this returns false until ResetSerialLogLimit.
bool SerialLogAllowed() { return serialLogLines++ < kSerialLogLimit; }
void ResetSerialLogLimit() { serialLogLines = 0; }

CSerial::CSerial(std::unique_ptr<ISerDriver> driver, int channelIndex, bool handshakeCapable, bool inputCapable)
    : driver_(std::move(driver)),
      channelIndex_(channelIndex),
      handshakeCapable_(handshakeCapable),
      inputCapable_(inputCapable) {
  // Handshake starts on only for ports that have the lines for it.
  handshake = handshakeCapable;
}

CSerial::~CSerial() {
  if (open_) driver_->Close();
}

int32_t CSerial::SetBaud(uint32_t baud) {
  (void)baud;
  return 0;
}

int32_t CSerial::CheckStatus() { return 0; }

void CSerial::ResetState(bool handshakeOn) {
  ringCount_ = ringRead_ = ringWrite_ = 0;
  moreInput_ = false;
  parity = 0;
  dataBits = 8;
  handshake = handshakeOn;
  translate = false;
  endOfFileEnabled = false;
  endOfFileChar = 0x1A;
  endOfFileSeen = false;
}

int32_t CSerial::ApplyOptions(std::string_view options) {
  for (const char raw : options) {
    // Clearing bit 0x20 folds lower case to upper: 'h' (0x68) becomes 'H' (0x48).
    const char option = static_cast<char>(raw & ~0x20);
    switch (option) {
      case 'E':
      case 'O':
      case 'M':
      case 'S':
        parity = option;
        break;
      case 'H':
        // Options earlier in the string have already been applied when this rejects an H.
        if (!handshakeCapable_) return QdosBadParameter;
        handshake = true;
        break;
      case 'I':
        handshake = false;
        break;
      case 'R':
        translate = false;
        endOfFileEnabled = false;
        break;
      case 'Z':
        endOfFileEnabled = true;
        endOfFileChar = 0x1A;
        break;
      case 'C':
        translate = true;
        endOfFileEnabled = true;
        endOfFileChar = 0x1A;
        break;
      case 'F':
        translate = false;
        endOfFileEnabled = true;
        // F needs no CR/LF translation and takes 0xFF as its end-of-file byte, where Z and C take
        // 0x1A.
        endOfFileChar = 0xFF;
        break;
      case 'V':
        dataBits = 7;
        break;
      default:
        return QdosBadParameter;
    }
  }
  return 0;
}

int32_t CSerial::OpenPort(int hostPortIndex, uint32_t baud) {
  // The index is recorded even when the open then fails.
  hostPort = hostPortIndex;
  int32_t result = driver_->Open(hostPortIndex);
  if (result != 0) return result;
  open_ = true;
  result = SetBaud(baud);
  if (result == 0) result = driver_->SetTimeouts(inputCapable_);
  // Once the driver is open, a failure to program it closes it again, so open_ is only true for a
  // fully set-up port.
  if (result != 0) {
    driver_->Close();
    open_ = false;
  }
  return result;
}

int32_t CSerial::ClosePort(bool sendEndOfFile) {
  if (!open_) return 0;
  if (sendEndOfFile && endOfFileEnabled) {
    uint32_t sent = 0;
    const uint8_t marker = endOfFileChar;
    // The marker goes through Write, so it is encoded like data; its result is ignored.
    Write(&marker, 1, sent);
  }
  open_ = false;
  return driver_->Close();
}

// ---- Receiving ------------------------------------------------------------------------------

int32_t CSerial::Refill() {
  // Output-only ports, a seen end-of-file and a full ring all leave the ring as it is.
  if (!inputCapable_ || endOfFileSeen || ringCount_ == kRingSize) return 0;
  uint32_t queued = 0;
  if (int32_t error = driver_->Available(queued)) return error;
  moreInput_ = false;
  if (queued == 0) return 0;
  uint32_t readTotal = 0;
  // There are at most two passes: one up to the ring's end and one from index 0 after the wrap.
  // With ringWrite_ 500, ringCount_ 100 and 50 bytes queued, the first pass reads min(412, 12) =
  // 12 bytes and the second reads 38.
  for (int pass = 0; pass < 2 && ringCount_ < kRingSize && readTotal < queued; ++pass) {
    // The free space up to the end of the ring, then (after wrapping) the rest.
    const uint32_t contiguous = std::min(kRingSize - ringCount_, kRingSize - ringWrite_);
    const uint32_t want = std::min(contiguous, queued - readTotal);
    uint32_t got = 0;
    if (int32_t error = driver_->Read(ring_.data() + ringWrite_, want, got)) return error;
    readTotal += got;
    // The bytes as the QL sees them: character size, CR as LF, cut at the end-of-file mark.
    uint32_t kept = 0;
    // Kept bytes are compacted in place; kept never exceeds i, so nothing unread is overwritten.
    for (uint32_t i = 0; i < got; ++i) {
      uint8_t byte = ring_[ringWrite_ + i];
      if (parity != 0) byte &= dataBits == 7 ? 0x3F : 0x7F;
      if (translate && byte == '\r') byte = '\n';
      if (endOfFileEnabled && byte == endOfFileChar) {
        endOfFileSeen = true;
        // The mark itself and the rest of this read are dropped, and endOfFileSeen stays set until
        // ResetState.
        break;
      }
      ring_[ringWrite_ + kept++] = byte;
    }
    ringWrite_ = (ringWrite_ + kept) % kRingSize;
    ringCount_ += kept;
    // A short read means the host has no more to give now.
    if (endOfFileSeen || got < want) break;
  }
  moreInput_ = readTotal < queued && !endOfFileSeen;
  return 0;
}

uint8_t CSerial::TakeFromRing() {
  // Callers check ringCount_ first; this method does not.
  const uint8_t byte = ring_[ringRead_];
  ringRead_ = (ringRead_ + 1) % kRingSize;
  --ringCount_;
  return byte;
}

int32_t CSerial::TestPending() {
  // End-of-file is reported only once the ring is empty, so the bytes before the mark are still
  // delivered.
  if (endOfFileSeen && ringCount_ == 0) return QdosEndOfFile;
  if (ringCount_ > 0) return 0;
  if (int32_t error = Refill()) {
    if (SerialLogAllowed()) LogLine("SerRead e=%d", error);
    return QdosTransmissionError;
  }
  if (ringCount_ > 0) return 0;
  return endOfFileSeen ? QdosEndOfFile : QdosNotComplete;
}

int32_t CSerial::ReadBytes(uint8_t* destination, uint32_t count, uint32_t& got) {
  got = 0;
  if (!inputCapable_) return QdosBadParameter;
  while (got < count) {
    while (got < count && ringCount_ > 0) destination[got++] = TakeFromRing();
    if (got == count) break;
    const uint32_t before = ringCount_;
    if (int32_t error = Refill()) {
      if (SerialLogAllowed()) LogLine("SerRead e=%d", error);
      return QdosTransmissionError;
    }
    // A refill that added nothing ends the loop with a partial count.
    if (ringCount_ == before) break;
  }
  // A line error overrides the result even when bytes were read.
  if (int32_t status = CheckStatus()) return status;
  if (endOfFileSeen && ringCount_ == 0 && got < count) return QdosEndOfFile;
  return got < count ? QdosNotComplete : 0;
}

int32_t CSerial::ReadLine(uint8_t* destination, uint32_t room, uint32_t& got) {
  got = 0;
  if (!inputCapable_) return QdosBadParameter;
  bool lineFeed = false;
  while (got < room && !lineFeed) {
    if (ringCount_ == 0) {
      if (int32_t error = Refill()) {
        if (SerialLogAllowed()) LogLine("SerReadLF e=%d", error);
        return QdosTransmissionError;
      }
      if (ringCount_ == 0) break;
    }
    const uint8_t byte = TakeFromRing();
    destination[got++] = byte;
    // The line feed is stored too; filling room without one gives QdosBufferFull.
    lineFeed = byte == '\n';
  }
  if (int32_t status = CheckStatus()) return status;
  if (lineFeed) return 0;
  if (endOfFileSeen && ringCount_ == 0) return QdosEndOfFile;
  return got < room ? QdosNotComplete : QdosBufferFull;
}

// ---- Sending --------------------------------------------------------------------------------

void CSerial::Encode(uint8_t* bytes, uint32_t count) const {
  // The top data bit for the character size: 0x40 with 7 bits, 0x80 with 8.
  const uint8_t top = dataBits == 7 ? 0x40 : 0x80;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t byte = bytes[i];
    if (translate && byte == '\n') byte = '\r';
    // Mark parity is a top bit always set, the other parities use the top bit themselves;
    // without parity all eight bits pass.
    if (parity == 'M') {
      byte = static_cast<uint8_t>(byte | top);
    } else if (parity != 0) {
      byte = static_cast<uint8_t>(byte & ~top);
    }
    bytes[i] = byte;
  }
}

int32_t CSerial::Write(const uint8_t* bytes, uint32_t count, uint32_t& sent) {
  sent = 0;
  // Encoding works on a copy, so the caller's buffer is left unchanged.
  std::vector<uint8_t> copy(bytes, bytes + count);
  Encode(copy.data(), count);
  const int32_t error = driver_->Write(copy.data(), count, sent);
  if (error != 0) {
    if (SerialLogAllowed()) LogLine("SerWrite e=%d", error);
    return QdosTransmissionError;
  }
  // A port that holds its output takes the rest later: the QL tries again.
  if (sent < count) return QdosNotComplete;
  return CheckStatus();
}

// ---- The kinds of channel -------------------------------------------------------------------

CSer::CSer(int channelIndex, const HostPortDevices& devices)
    : CSerial(std::make_unique<CHwDriver>("COM", devices), channelIndex, true, true) {}

int32_t CSer::SetBaud(uint32_t baud) {
  SerialLine line;
  line.baud = baud;
  line.handshake = handshake;
  line.dataBits = dataBits;
  // Only E and O go to the hardware; M and S are made by Encode's top bit.
  line.parity = (parity == 'E' || parity == 'O') ? parity : 0;
  return Hardware().SetLine(line);
}

int32_t CSer::CheckStatus() {
  if (!inputCapable_ || !open_) return 0;
  bool lineErrors = false;
  if (int32_t error = Hardware().TakeLineErrors(lineErrors)) {
    ReportError(error);
    if (SerialLogAllowed()) LogLine("SerialStatus e=%d", error);
    return QdosTransmissionError;
  }
  if (lineErrors) {
    if (SerialLogAllowed()) LogLine("SerialStatus ClearCommError=%X", 1u);
    return QdosTransmissionError;
  }
  return 0;
}

CSerialPrinter::CSerialPrinter(int channelIndex, IPrinterSink*& sink)
    : CSerial(std::make_unique<CPrinterDriver>(sink), channelIndex, true, true) {}

CSerialPrinter::~CSerialPrinter() {
  // Clearing open_ here keeps the base destructor from closing the driver a second time.
  if (open_) driver_->Close();
  open_ = false;
}

// Without input, ReadBytes and ReadLine answer QdosBadParameter and Refill does nothing.
CPar::CPar(int channelIndex, const HostPortDevices& devices)
    : CSerial(std::make_unique<CHwDriver>("LPT", devices), channelIndex, false, false) {}

}  // namespace tarvel
