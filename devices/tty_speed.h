#pragma once
// Terminal speeds that have no termios constant (7200, 14400, 31250 ... baud): set as a plain
// number through the kernel's second terminal interface. Kept apart because its header cannot
// be included together with <termios.h>.

namespace tarvel {

// Sets both directions of the terminal to `baud`; false with errno set when refused.
bool SetTerminalSpeed(int fd, unsigned baud);

}  // namespace tarvel
