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

#include "serial/MSComm.h"
#include "serial/Tempo.h"
#include "serial/VirtualLine.h"
#include "shell/SubMain.h"

#include <memory>
#include <vector>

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

// Six virtual ports COM1..COM6 ("vcom1".."vcom6"), the port object, the
// waits and the wizard state, all in virtual time.
struct FakeRig
{
    explicit FakeRig(InputCursor &input) : m_input(input)
    {
        auto backend = std::make_unique<serial::VirtualSerialBackend>(clock);
        line = backend.get();
        serial::PortMap map;
        for (int n = 1; n <= serial::PortMap::PortCount; ++n)
            map.setDevice(n, device(n));
        comm = std::make_unique<serial::MSComm>(std::move(backend), map);
        tempo = std::make_unique<serial::Tempo>(clock, *comm);
        state.initialise();
    }
    static QString device(int n) { return QStringLiteral("vcom%1").arg(n); }
    void plug(int port)
    {
        printers.push_back(std::make_unique<FakePrinter>(*line, device(port), m_input));
        line->attach(device(port), printers.back().get());
    }

    // Declared before the port object, so that they outlive it: a port
    // still open at the end tells its far end that it closes.
    serial::VirtualClock clock;
    std::vector<std::unique_ptr<FakePrinter>> printers;
    serial::VirtualSerialBackend *line = nullptr;
    std::unique_ptr<serial::MSComm> comm;
    std::unique_ptr<serial::Tempo> tempo;
    SubMain state;

private:
    InputCursor &m_input;
};

} // namespace zudezir::fuzz
