// The control characters of the printer's command language. They are
// constants of the protocol, not settings: no front end has to fill them in
// before it can talk to a printer.
#pragma once

#include <QByteArray>

namespace zudezir::protocol {

inline constexpr char NUL = '\x00';
inline constexpr char ESC = '\x1b';
inline constexpr char CAN = '\x18';
inline constexpr char FS = '\x1c';
inline constexpr char GS = '\x1d';

// A command: one control character followed by its argument bytes.
inline QByteArray command(char control, QByteArrayView arguments = {})
{
    QByteArray bytes(1, control);
    bytes += arguments;
    return bytes;
}

} // namespace zudezir::protocol
