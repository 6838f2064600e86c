/*
 * Builds the virtual rig: a session whose port object runs on a virtual clock and a virtual
 * backend, with peers attached to the backend's devices. The backend hands written bytes to a
 * peer's received method. PrinterPeer passes them to a printer model and schedules the model's
 * replies back on the backend in virtual time. Each reply goes out whole, byte by byte, or held by
 * an adapter model.
 */
#include "VirtualRig.h"

namespace zudezir::testing {

namespace {

// The session is built before the rig can name its parts; the rig finds
// them again through it.
session::Session virtualSession()
{
    // The backend keeps a reference to the clock. Moving the unique_ptr into the session leaves
    // the object where it is, so that reference stays valid.
    auto clock = std::make_unique<serial::VirtualClock>();
    auto backend = std::make_unique<serial::VirtualSerialBackend>(*clock);
    serial::PortMap map;
    // Each port number from 1 to PortCount gets its virtual device name, whether or not that
    // device is attached later.
    for (int n = 1; n <= serial::PortMap::PortCount; ++n)
        map.setDevice(n, VirtualRig::device(n));
    return session::Session(std::move(backend), map, std::move(clock));
}

} // namespace

PrinterPeer::PrinterPeer(serial::VirtualSerialBackend &line, QString device, sim::Options options)
    : m_line(line), m_device(std::move(device)), m_model(std::move(options))
{}

void PrinterPeer::received(const QByteArray &bytes, const serial::LineSettings &settings)
{
    sim::Line line;
    line.baud = settings.baud;
    line.handshaking = settings.handshaking;
    // Byte by byte, so that each reply is timed from the byte that caused it.
    for (char c : bytes) {
        for (const sim::Reply &r : m_model.receive(QByteArrayView(&c, 1), line, m_line.nowMs())) {
            if (m_adapter) {
                using std::chrono::milliseconds;
                // The adapter works on absolute times: it gets the reply's due time and returns
                // when it releases it, which is turned back into a delay from now. Byte spacing is
                // not applied on this path.
                const qint64 now = m_line.nowMs();
                const auto release = m_adapter->hold(milliseconds(now + r.delayMs));
                m_line.deliverLater(m_device, r.bytes,
                                    std::chrono::duration_cast<milliseconds>(release).count() -
                                        now);
                continue;
            }
            if (m_byteSpacingMs <= 0) {
                m_line.deliverLater(m_device, r.bytes, r.delayMs);
                continue;
            }
            // Each byte is scheduled on its own, the first one spacing after the reply's delay:
            // with delayMs 5, spacing 2 and three bytes, they arrive at 7, 9 and 11 ms.
            for (qsizetype i = 0; i < r.bytes.size(); ++i)
                m_line.deliverLater(m_device, r.bytes.mid(i, 1),
                                    r.delayMs + m_byteSpacingMs * (i + 1));
        }
        // The drop is acted on once: the device is unplugged after the first byte for which the
        // model reports it, and later bytes do not unplug it again.
        if (m_model.linkDropped() && !m_dropped) {
            m_dropped = true;
            m_line.unplug(m_device);
        }
    }
}

// Members are set in declaration order, session first. The casts hold because virtualSession
// created exactly these clock and backend types.
VirtualRig::VirtualRig(std::initializer_list<int> present)
    : session(virtualSession()), clock(static_cast<serial::VirtualClock &>(session.clock())),
      line(static_cast<serial::VirtualSerialBackend *>(&session.comm().backend())),
      comm(&session.comm()), tempo(&session.tempo())
{
    for (int n : present)
        plugSilent(n);
}

PrinterPeer &VirtualRig::plugPrinter(int port, sim::Options options)
{
    return plug(port, std::make_unique<PrinterPeer>(*line, device(port), std::move(options)));
}

SilentPeer &VirtualRig::plugSilent(int port)
{
    return plug(port, std::make_unique<SilentPeer>());
}

} // namespace zudezir::testing
