// A whole serial setup in virtual time for logic tests: six virtual ports,
// printer models plugged into any of them, the port object, the waits and
// the wizard state.
#pragma once

#include "serial/MSComm.h"
#include "serial/Tempo.h"
#include "serial/VirtualLine.h"
#include "shell/SubMain.h"
#include "sim/PrinterModel.h"

#include <QCoreApplication>
#include <map>
#include <memory>

namespace zudezir::testing {

// A printer model at the far end of a virtual device.
class PrinterPeer : public serial::VirtualPeer
{
public:
    PrinterPeer(serial::VirtualSerialBackend &line, QString device, sim::Options options)
        : m_line(line), m_device(std::move(device)), m_model(std::move(options))
    {}
    void received(const QByteArray &bytes, const serial::LineSettings &settings) override
    {
        sim::Line line;
        line.baud = settings.baud;
        line.handshaking = settings.handshaking;
        // Byte by byte, so that each reply is timed from the byte that caused it.
        for (char c : bytes) {
            for (const sim::Reply &r : m_model.receive(QByteArrayView(&c, 1), line)) {
                if (m_byteSpacingMs <= 0) {
                    m_line.deliverLater(m_device, r.bytes, r.delayMs);
                    continue;
                }
                for (qsizetype i = 0; i < r.bytes.size(); ++i)
                    m_line.deliverLater(m_device, r.bytes.mid(i, 1),
                                        r.delayMs + m_byteSpacingMs * (i + 1));
            }
            if (m_model.linkDropped() && !m_dropped) {
                m_dropped = true;
                m_line.unplug(m_device);
            }
        }
    }
    sim::PrinterModel &model() { return m_model; }
    // Answers reach the port one byte every `ms`, as from an adapter that
    // hands each byte over on its own (0: each answer at once, whole).
    void setByteSpacing(int ms) { m_byteSpacingMs = ms; }

private:
    serial::VirtualSerialBackend &m_line;
    QString m_device;
    sim::PrinterModel m_model;
    bool m_dropped = false;
    int m_byteSpacingMs = 0;
};

// A device that is there but has nothing on the far end: it just logs.
class SilentPeer : public serial::VirtualPeer
{
public:
    void received(const QByteArray &bytes, const serial::LineSettings &) override { log += bytes; }
    QByteArray log;
};

class VirtualRig
{
public:
    // Ports 1 to 6 map to "vcom1" .. "vcom6"; `present` says which exist.
    explicit VirtualRig(std::initializer_list<int> present = {1, 2, 3, 4, 5, 6})
    {
        auto backend = std::make_unique<serial::VirtualSerialBackend>(clock);
        line = backend.get();
        serial::PortMap map;
        for (int n = 1; n <= serial::PortMap::PortCount; ++n)
            map.setDevice(n, device(n));
        comm = std::make_unique<serial::MSComm>(std::move(backend), map);
        tempo = std::make_unique<serial::Tempo>(clock, *comm);
        state.initialise();
        for (int n : present)
            plugSilent(n);
    }

    static QString device(int n) { return QStringLiteral("vcom%1").arg(n); }

    PrinterPeer &plugPrinter(int port, sim::Options options = {})
    {
        auto peer = std::make_unique<PrinterPeer>(*line, device(port), std::move(options));
        PrinterPeer &ref = *peer;
        line->attach(device(port), peer.get());
        m_peers[port] = std::move(peer);
        return ref;
    }
    SilentPeer &plugSilent(int port)
    {
        auto peer = std::make_unique<SilentPeer>();
        SilentPeer &ref = *peer;
        line->attach(device(port), peer.get());
        m_peers[port] = std::move(peer);
        return ref;
    }
    serial::VirtualClock clock;
    serial::VirtualSerialBackend *line = nullptr;
    std::unique_ptr<serial::MSComm> comm;
    std::unique_ptr<serial::Tempo> tempo;
    SubMain state;

private:
    std::map<int, std::unique_ptr<serial::VirtualPeer>> m_peers;
};

} // namespace zudezir::testing
