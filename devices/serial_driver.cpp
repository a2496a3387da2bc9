#include "devices/serial_driver.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "devices/tty_speed.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {

namespace {

speed_t StandardSpeed(uint32_t baud) {
  switch (baud) {
    case 75: return B75;
    case 110: return B110;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 576000: return B576000;
    default: return B0;
  }
}

}  // namespace

CHwDriver::~CHwDriver() { Close(); }

int32_t CHwDriver::Open(int portIndex) {
  Close();
  const bool com = prefix_ == "COM";
  const int count = com ? 4 : 2;
  if (portIndex < 0 || portIndex >= count) return kHostFileNotFound;
  path_ = com ? devices_.com[portIndex] : devices_.lpt[portIndex];
  const std::string name = prefix_ + std::to_string(portIndex + 1);
  if (path_.empty()) {
    LogLine("%s: no host device set", name.c_str());
    return kHostFileNotFound;
  }

  int32_t error = 0;
  if (com) {
    // A serial port must exist, be a terminal and be ours alone: the kernel's exclusive mode
    // keeps other openers out, the lock tells us of one that came first.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      error = LastHostError();
      LogLine("%s: cannot open %s (%s)", name.c_str(), path_.c_str(), std::strerror(errno));
    } else if (!::isatty(fd_)) {
      error = kHostInvalidFunction;
      LogLine("%s: %s is not a terminal", name.c_str(), path_.c_str());
    } else if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      error = kHostDeviceInUse;
      LogLine("%s: %s is in use by another program", name.c_str(), path_.c_str());
    } else {
      ::ioctl(fd_, TIOCEXCL);
      terminal_ = true;
      errorCounts_ = {};
      bool ignored = false;
      TakeLineErrors(ignored);
    }
  } else {
    // A printer device, a FIFO a spooler reads, or a file that collects the output. Files are
    // appended to, so that no earlier output is lost; a FIFO without a reader refuses.
    struct stat info{};
    const bool exists = ::stat(path_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
      error = kHostAccessDenied;
      LogLine("%s: %s is a folder", name.c_str(), path_.c_str());
    } else {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_APPEND | (exists ? 0 : O_CREAT), 0644);
      if (fd_ < 0) {
        error = errno == ENXIO ? kHostDeviceNotConnected : LastHostError();
        LogLine("%s: cannot open %s (%s)", name.c_str(), path_.c_str(), std::strerror(errno));
      }
    }
  }
  if (error != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    terminal_ = false;
    if (error == kHostFileNotFound || error == kHostPathNotFound) {
      LogLine("Error %X: %s", static_cast<unsigned>(error), "Open serial driver");
      return kErrSerialPortNotFound;
    }
    LogLine("Error %X: %s", static_cast<unsigned>(error), "Open serial driver");
    return error;
  }
  return 0;
}

int32_t CHwDriver::Close() {
  if (fd_ < 0) return 0;
  if (terminal_) {
    // Output still on its way gets a short while to leave (the end-of-file mark is usually
    // last); what a held line keeps longer is dropped, so that closing never waits for a peer.
    ::tcflush(fd_, TCIFLUSH);
    int pending = 0;
    for (int tries = 0; tries < 20 && ::ioctl(fd_, TIOCOUTQ, &pending) == 0 && pending > 0; ++tries) ::usleep(10000);
    if (pending > 0) ::tcflush(fd_, TCOFLUSH);
    ::ioctl(fd_, TIOCNXCL);
  }
  const int result = ::close(fd_);
  fd_ = -1;
  terminal_ = false;
  return result == 0 ? 0 : LastHostError();
}

int32_t CHwDriver::SetTimeouts(bool inputCapable) {
  if (!inputCapable || !terminal_) return 0;
  // Reads never wait beyond the bytes already queued.
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0 || (tio.c_cc[VMIN] = 0, tio.c_cc[VTIME] = 0, ::tcsetattr(fd_, TCSANOW, &tio)) != 0) {
    const int32_t error = LastHostError();
    LogLine("Error %X: %s", static_cast<unsigned>(error), "SetCommTimeouts");
    return error;
  }
  return 0;
}

int32_t CHwDriver::SetLine(const SerialLine& line) {
  if (!terminal_) return 0;
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    const int32_t error = LastHostError();
    LogLine("Error %X: %s", static_cast<unsigned>(error), "GetCommState");
    return error;
  }
  ::cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR | PARMRK | INPCK | ISTRIP);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  tio.c_cflag |= CREAD | CLOCAL;
  int bits = line.dataBits;
  if (line.parity == 'E' || line.parity == 'O') {
    // The parity bit takes the place of the top data bit.
    bits -= 1;
    tio.c_cflag |= PARENB | (line.parity == 'O' ? PARODD : 0);
    tio.c_iflag |= INPCK;
  }
  tio.c_cflag |= bits <= 5 ? CS5 : bits == 6 ? CS6 : bits == 7 ? CS7 : CS8;
  if (line.handshake) tio.c_cflag |= CRTSCTS;
  handshake_ = line.handshake;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = StandardSpeed(line.baud);
  // The kernel's own call rather than tcsetattr, which refuses a pseudo-terminal that keeps
  // 8 bits without parity: such a device simply has no parity generator.
  bool ok;
  if (speed != B0) {
    ok = ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0 && ::ioctl(fd_, TCSETS, &tio) == 0;
  } else {
    // A rate without a termios constant is set as a number.
    ok = ::ioctl(fd_, TCSETS, &tio) == 0 && SetTerminalSpeed(fd_, line.baud);
  }
  if (ok) line_ = line;
  if (!ok) {
    const int32_t error = LastHostError();
    LogLine("baud: %d", static_cast<int>(line.baud));
    LogLine("handshake: %d", line.handshake ? 1 : 0);
    LogLine("bits: %d", bits);
    LogLine("parity: %d", line.parity == 'E' ? 2 : line.parity == 'O' ? 1 : 0);
    LogLine("Error %X: %s", static_cast<unsigned>(error), "SetCommState");
    return error;
  }
  // DTR on, and RTS on (with handshake the port drives RTS itself). Lines a device does not
  // have (a pseudo-terminal) are no error.
  int modem = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_, TIOCMBIS, &modem);
  return 0;
}

int32_t CHwDriver::TakeLineErrors(bool& lineErrors) {
  lineErrors = false;
  if (!terminal_) return 0;
  serial_icounter_struct counts{};
  if (::ioctl(fd_, TIOCGICOUNT, &counts) != 0) {
    // Devices without error counters (pseudo-terminals, some USB adapters) report nothing.
    if (errno == ENOTTY || errno == EINVAL) return 0;
    return LastHostError();
  }
  const std::array<int, 4> now{counts.frame, counts.overrun, counts.parity, counts.buf_overrun};
  lineErrors = now != errorCounts_;
  errorCounts_ = now;
  return 0;
}

int32_t CHwDriver::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  if (fd_ < 0) return kHostInvalidHandle;
  if (!terminal_ || count == 0) return 0;
  const ssize_t n = ::read(fd_, buffer, count);
  if (n < 0) {
    // Nothing there yet; a pseudo-terminal whose other end is closed has nothing either.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == EIO) return 0;
    return LastHostError();
  }
  got = static_cast<uint32_t>(n);
  return 0;
}

int32_t CHwDriver::Write(const uint8_t* buffer, uint32_t count, uint32_t& sent) {
  sent = 0;
  if (fd_ < 0) return kHostInvalidHandle;
  while (sent < count) {
    const ssize_t n = ::write(fd_, buffer + sent, count - sent);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;  // the device holds its output
      return LastHostError();
    }
    if (n == 0) break;
    sent += static_cast<uint32_t>(n);
  }
  return 0;
}

int32_t CHwDriver::Available(uint32_t& count) {
  count = 0;
  if (fd_ < 0) return kHostInvalidHandle;
  if (!terminal_) return 0;
  int queued = 0;
  if (::ioctl(fd_, FIONREAD, &queued) != 0) return LastHostError();
  count = queued > 0 ? static_cast<uint32_t>(queued) : 0;
  return 0;
}

bool CHwDriver::IsHeld() {
  if (fd_ < 0 || !terminal_ || !handshake_) return false;
  int modem = 0;
  if (::ioctl(fd_, TIOCMGET, &modem) != 0) return false;
  return (modem & TIOCM_CTS) == 0;
}

// ---- The printer ---------------------------------------------------------------------------

int32_t CPrinterDriver::Open(int portIndex) {
  (void)portIndex;
  open_ = true;
  if (sink_) sink_->Begin();
  return 0;
}

int32_t CPrinterDriver::Close() {
  if (open_ && sink_) sink_->End();
  open_ = false;
  return 0;
}

int32_t CPrinterDriver::Write(const uint8_t* buffer, uint32_t count, uint32_t& sent) {
  if (sink_) sink_->Put(buffer, count);
  sent = count;
  return 0;
}

}  // namespace tarvel
