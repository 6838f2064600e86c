// What the line tap (LineTapPreload.cpp, preloaded into the program under
// test) tells the simulator about every write to a terminal: a
// pseudo-terminal carries no speed, so the settings each byte was written
// with can only be known from the writer's side.
//
// Each write is announced before it is made, with the line settings in force
// and the number of bytes asked for, and confirmed after it with the number
// actually written. The announcement is in the simulator's socket before the
// first byte can reach the pty, so a simulator that reads the pty first and
// the socket second always holds the report for every byte it has read.
#pragma once

#include <cstdint>

namespace zudezir::sim {

// Environment variable naming the simulator's socket (a Unix datagram socket
// bound to a path); several paths are separated by ':'.
inline constexpr const char *LineTapVariable = "ZUDEZIR_LINETAP";

// Also a stand-in serial driver, for tests: a pseudo-terminal knows no serial
// flags (TIOCGSERIAL and TIOCSSERIAL fail there as on many USB adapters).
// With this variable set the tap answers them for pseudo-terminals, keeps
// the flags per device within the process, and reports every TIOCSSERIAL:
//   "grant"     a driver that knows ASYNC_LOW_LATENCY and honours it
//   "grant-on"  the same, with the flag already on (set by setserial)
//   "ignore"    a driver that takes the call and keeps its flags
//   "deny"      a driver that refuses the call (EPERM)
// Unset, or on a real serial device, the calls go to the system.
inline constexpr const char *StandInDriverVariable = "ZUDEZIR_LINETAP_DRIVER";

enum class TapKind : std::uint32_t { Announce = 1, Written = 2, SerialFlags = 3 };

struct TapMessage
{
    std::uint32_t magic = Magic;
    TapKind kind = TapKind::Announce;
    std::int32_t pid = 0;
    std::uint32_t count = 0;  // bytes asked for (Announce) or written (Written),
                              // the flags asked for (SerialFlags)
    std::uint64_t device = 0; // st_rdev of the terminal written to
    std::uint32_t cflag = 0;  // termios2 of that terminal at the write
    std::uint32_t iflag = 0;
    std::uint32_t ospeed = 0;      // baud, as the kernel works it out
    std::uint32_t serialFlags = 0; // ASYNC_* flags in force (SerialFlags)

    static constexpr std::uint32_t Magic = 0x5a4c5431; // "ZLT1"
};

static_assert(sizeof(TapMessage) == 40);

} // namespace zudezir::sim
