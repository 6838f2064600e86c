// A printer that answers at random: every write it gets is answered with
// bytes taken from the fuzz input, after a delay also taken from it, in
// virtual time. One input byte per write decides:
//   0xFF       the link is lost: the device fails from its next use on
//   otherwise  (b & 7) reply bytes, taken from the input, arrive after
//              ((b >> 3) & 31) * 20 ms (0 to 620 ms, which covers every
//              pause and input wait of the program)
// Once the input is used up the printer stays silent.
#pragma once

#include "FuzzSupport.h"

#include "VirtualRig.h"

#include <memory>

namespace zudezir::fuzz {

class FakePrinter : public serial::VirtualPeer
{
public:
    FakePrinter(serial::VirtualSerialBackend &line, QString device, InputCursor &input)
        : m_line(line), m_device(std::move(device)), m_input(input)
    {}

    void received(const QByteArray &, const serial::LineSettings &) override
    {
        if (m_input.atEnd()) return;
        const std::uint8_t b = m_input.take();
        if (b == 0xFF) {
            m_line.unplug(m_device);
            return;
        }
        const QByteArray reply = m_input.take(b & 7);
        m_line.deliverLater(m_device, reply, ((b >> 3) & 31) * 20);
    }

private:
    serial::VirtualSerialBackend &m_line;
    QString m_device;
    InputCursor &m_input;
};

// Plugs a random printer into port n of the rig.
inline FakePrinter &plugFakePrinter(testing::VirtualRig &rig, int port, InputCursor &input)
{
    return rig.plug(
        port, std::make_unique<FakePrinter>(*rig.line, testing::VirtualRig::device(port), input));
}

} // namespace zudezir::fuzz
