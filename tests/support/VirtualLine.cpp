/*
 * Simulated time and a simulated serial port for tests. VirtualClock keeps callbacks ordered by
 * due time and by the order they were scheduled, and time moves only when a callback runs or
 * advance() is called. VirtualSerialBackend opens one device at a time and hands each write to the
 * peer registered for that device, with the current line settings. Input reaches the port through
 * deliver(), or later through deliverLater() on the clock. Tests can make an opening fail, hold a
 * device elsewhere or unplug it.
 */
#include "VirtualLine.h"

#include <QCoreApplication>

namespace zudezir::serial {

// Each call bumps the generation, so a tick still queued from an earlier enable finds a mismatch
// and stops: enable, disable and enable within one interval leave a single chain of ticks. An
// interval of zero or less never enables.
void VirtualClock::setEnabled(bool enabled)
{
    ++m_generation;
    m_enabled = enabled && m_interval > 0;
    if (!m_enabled) return;
    const quint64 generation = m_generation;
    schedule(m_interval, [this, generation] { tick(generation); });
}

void VirtualClock::tick(quint64 generation)
{
    // A repeating tick while enabled, as on a window timer. Each tick
    // schedules the next one afresh: a function that held on to itself would
    // never be freed.
    if (generation != m_generation || !m_enabled) return;
    ++m_ticks;
    emit timeout();
    // Checked again because a slot connected to timeout() may have disabled the clock or started a
    // new generation.
    if (generation == m_generation && m_enabled)
        schedule(m_interval, [this, generation] { tick(generation); });
}

void VirtualClock::schedule(qint64 delayMs, std::function<void()> fn)
{
    // The key pairs the due time with a rising sequence number, so callbacks due at the same
    // instant run in the order scheduled; a negative delay counts as zero.
    m_queue.emplace(std::make_pair(m_now + std::max<qint64>(0, delayMs), m_seq++), std::move(fn));
}

void VirtualClock::runNext()
{
    // Callers make sure the queue is not empty.
    auto it = m_queue.begin();
    // Time never goes back: a callback due earlier than now runs at the present time.
    m_now = std::max(m_now, it->first.first);
    // Taken out and erased before the call, so a callback that schedules or runs further callbacks
    // never touches its own entry.
    auto fn = std::move(it->second);
    m_queue.erase(it);
    fn();
}

// Runs exactly one queued callback, jumping time forward to it if needed, so a wait loop always
// makes progress while anything is queued.
void VirtualClock::waitForEvents()
{
    if (m_pumpQt) QCoreApplication::processEvents();
    if (!m_queue.empty()) runNext();
}

// Runs only what is due without moving time; callbacks scheduled with zero delay during the loop
// run as well.
void VirtualClock::processPendingEvents()
{
    if (m_pumpQt) QCoreApplication::processEvents();
    while (!m_queue.empty() && m_queue.begin()->first.first <= m_now)
        runNext();
}

// Example: at 100, advance(50) runs a callback due at 120 with time at 120; if it schedules one 20
// ms later, that one runs at 140; time then ends at 150.
void VirtualClock::advance(qint64 ms)
{
    const qint64 end = m_now + ms;
    while (!m_queue.empty() && m_queue.begin()->first.first <= end)
        runNext();
    m_now = end;
}

// An empty error takes back an injected failure for that device.
void VirtualSerialBackend::failOpen(const QString &device, std::optional<PortError> error)
{
    if (error)
        m_openFailures.insert(device, *error);
    else
        m_openFailures.remove(device);
}

void VirtualSerialBackend::holdElsewhere(const QString &device, std::optional<PortError> error)
{
    if (error)
        m_heldElsewhere.insert(device, *error);
    else
        m_heldElsewhere.remove(device);
}

// Throws the error injected by holdElsewhere(); a device claimed twice is listed once.
void VirtualSerialBackend::claim(const QString &device)
{
    if (const auto held = m_heldElsewhere.constFind(device); held != m_heldElsewhere.cend())
        throw *held;
    if (!m_claims.contains(device)) m_claims.append(device);
}

// An empty `keep` releases every claim; otherwise all but `keep` go.
void VirtualSerialBackend::releaseClaims(const QString &keep)
{
    m_claims.removeIf([&](const QString &d) { return keep.isEmpty() || d != keep; });
}

QStringList VirtualSerialBackend::claims() const
{
    QStringList sorted = m_claims;
    sorted.sort();
    return sorted;
}

// The peer is dropped too, so a later open() throws NotFound until a peer is attached again.
void VirtualSerialBackend::unplug(const QString &device)
{
    m_unplugged << device;
    m_peers.remove(device);
}

void VirtualSerialBackend::deliver(const QString &device, const QByteArray &bytes)
{
    // A closed port loses what arrives, as a real one does.
    if (!m_open || device != m_device || bytes.isEmpty()) return;
    m_input += bytes;
    emit inputArrived();
}

void VirtualSerialBackend::deliverLater(const QString &device, const QByteArray &bytes,
                                        qint64 delayMs)
{
    m_clock.schedule(delayMs, [this, device, bytes] { deliver(device, bytes); });
}

void VirtualSerialBackend::open(const QString &device, const LineSettings &line)
{
    // The current opening is closed first, so its peer hears closed() before the next opening.
    if (m_open) close();
    if (auto it = m_openFailures.constFind(device); it != m_openFailures.constEnd()) throw *it;
    if (!m_peers.contains(device))
        throw PortError(PortError::Kind::NotFound, device,
                        QStringLiteral("%1: the device is not there").arg(device));
    // Attached again after an unplug: a fresh opening works.
    m_unplugged.removeAll(device);
    m_open = true;
    m_device = device;
    m_line = line;
    m_input.clear();
    // Openings are counted per device.
    ++m_openCounts[device];
    if (VirtualPeer *peer = m_peers.value(device)) peer->opened(line);
}

void VirtualSerialBackend::checkUsable()
{
    if (!m_open)
        throw PortError(PortError::Kind::Io, m_device,
                        QStringLiteral("%1 is not open").arg(m_device));
    // An unplugged device also marks the port closed: the next call reports it as not open, and
    // close() then does nothing and the peer is not told.
    if (m_unplugged.contains(m_device)) {
        m_open = false;
        throw PortError(
            PortError::Kind::Gone, m_device,
            QStringLiteral("%1 stopped working (adapter unplugged or cable lost?)").arg(m_device));
    }
}

void VirtualSerialBackend::close()
{
    if (!m_open) return;
    m_open = false;
    m_input.clear();
    if (VirtualPeer *peer = m_peers.value(m_device)) peer->closed();
}

void VirtualSerialBackend::write(const QByteArray &bytes)
{
    checkUsable();
    // The peer gets the settings the bytes were written at.
    if (VirtualPeer *peer = m_peers.value(m_device)) peer->received(bytes, m_line);
}

qint64 VirtualSerialBackend::bytesAvailable()
{
    checkUsable();
    return m_input.size();
}

QByteArray VirtualSerialBackend::read(qint64 maxBytes)
{
    checkUsable();
    // At most maxBytes leave the buffer; the rest waits for the next read.
    QByteArray out = m_input.left(maxBytes);
    m_input.remove(0, out.size());
    return out;
}

} // namespace zudezir::serial
