// The speed of a line set to a rate that has no Bxxx constant (28800, say),
// which the termios calls cannot report. Kept in its own file: the kernel's
// termios2 header clashes with <termios.h>.
#pragma once

namespace zudezir::sim {

// The output speed of the terminal fd in baud, or 0 when it cannot be read.
int customBaud(int fd);

// Sets the terminal fd to that speed in both directions; false when the
// system cannot.
bool setCustomBaud(int fd, int baud);

} // namespace zudezir::sim
