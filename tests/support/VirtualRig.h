// A whole serial setup in virtual time, for logic tests, screen tests and
// the fuzz targets alike: six virtual ports, whatever is plugged into each,
// and the session (port object, waits, flags) on them.
#pragma once

#include "VirtualLine.h"
#include "serial/LineSpeeds.h"
#include "session/Session.h"
#include "sim/AdapterModel.h"
#include "sim/PrinterModel.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>

namespace zudezir::testing {

// A printer model at the far end of a virtual device.
class PrinterPeer : public serial::VirtualPeer
{
public:
    PrinterPeer(serial::VirtualSerialBackend &line, QString device, sim::Options options);
    void received(const QByteArray &bytes, const serial::LineSettings &settings) override;
    sim::PrinterModel &model() { return m_model; }
    // Answers reach the port one byte every `ms`, as from an adapter that
    // hands each byte over on its own (0: each answer at once, whole).
    void setByteSpacing(int ms) { m_byteSpacingMs = ms; }
    // Answers reach the port through a USB adapter (sim/AdapterModel.h):
    // held until its latency timer runs out. Null: none.
    void setAdapter(sim::AdapterModel *adapter) { m_adapter = adapter; }

private:
    serial::VirtualSerialBackend &m_line;
    QString m_device;
    sim::PrinterModel m_model;
    bool m_dropped = false;
    int m_byteSpacingMs = 0;
    sim::AdapterModel *m_adapter = nullptr;
};

// A device that is there but has nothing on the far end: it just logs.
class SilentPeer : public serial::VirtualPeer
{
public:
    void received(const QByteArray &bytes, const serial::LineSettings &) override { log += bytes; }
    QByteArray log;
};

// A device that swallows everything and keeps nothing.
class NullPeer : public serial::VirtualPeer
{
public:
    void received(const QByteArray &, const serial::LineSettings &) override {}
};

// The port selection screen's lists, by position: the speeds slowest first,
// "Xon-Xoff" then "DSR/DTR Mode". Tests written against the screen compare
// positions.
inline int speedListIndex(int baud)
{
    const auto at = std::find(serial::LineSpeeds.begin(), serial::LineSpeeds.end(), baud);
    return at == serial::LineSpeeds.end() ? -1 : int(at - serial::LineSpeeds.begin());
}
inline int handshakeListIndex(serial::Handshake handshake)
{
    return static_cast<int>(handshake) - 1;
}
inline serial::Handshake handshakeAt(int listIndex)
{
    return static_cast<serial::Handshake>(listIndex + 1);
}
// The automatic search's order as the status texts write it: "115200" first.
inline QStringList searchOrderTexts()
{
    QStringList texts;
    for (const int baud : serial::searchOrder())
        texts << serial::speedText(baud);
    return texts;
}

class VirtualRig
{
    // Declared before the session, so that every peer outlives the port
    // object: a port still open when the rig goes tells its far end that it
    // closes.
    std::map<int, std::unique_ptr<serial::VirtualPeer>> m_peers;

public:
    // Ports 1 to 6 map to "vcom1" .. "vcom6"; `present` says which exist
    // (with nothing on the far end) before anything is plugged in.
    explicit VirtualRig(std::initializer_list<int> present = {1, 2, 3, 4, 5, 6});
    VirtualRig(const VirtualRig &) = delete;
    VirtualRig &operator=(const VirtualRig &) = delete;

    static QString device(int n) { return QStringLiteral("vcom%1").arg(n); }

    PrinterPeer &plugPrinter(int port, sim::Options options = {});
    SilentPeer &plugSilent(int port);
    // Any peer; the rig keeps it (replacing what was plugged in there).
    template <class Peer> Peer &plug(int port, std::unique_ptr<Peer> peer)
    {
        Peer &ref = *peer;
        line->attach(device(port), peer.get());
        m_peers[port] = std::move(peer);
        return ref;
    }

    session::Session session;
    serial::VirtualClock &clock;
    serial::VirtualSerialBackend *const line;
    serial::MSComm *const comm;
    serial::Tempo *const tempo;
};

} // namespace zudezir::testing
