// The nine speeds the printer can run at, and the flow controls it knows:
// the one place where they are listed. The port selection list, the
// automatic search's order and the command-line tool all derive from it.
#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>

namespace zudezir::serial {

// Slowest first, the order of the port selection screen's list.
inline constexpr std::array<int, 9> LineSpeeds = {1200,  2400,  4800,  9600,  19200,
                                                  28800, 38400, 57600, 115200};

// Fastest first: the order in which the automatic search tries them.
constexpr std::array<int, LineSpeeds.size()> searchOrder()
{
    std::array<int, LineSpeeds.size()> order{};
    std::reverse_copy(LineSpeeds.begin(), LineSpeeds.end(), order.begin());
    return order;
}

constexpr bool isLineSpeed(int baud)
{
    return std::find(LineSpeeds.begin(), LineSpeeds.end(), baud) != LineSpeeds.end();
}

// Speeds are written as plain decimal digits: "9600".
inline QString speedText(int baud)
{
    return QString::number(baud);
}

// The port object's handshaking values.
enum class Handshake { None = 0, XonXoff = 1, Hardware = 2 };

} // namespace zudezir::serial
