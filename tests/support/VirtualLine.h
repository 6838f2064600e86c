// A clock and a serial line in virtual time, so that exchanges with a
// printer model run in microseconds and deterministically: a 310 ms input
// wait costs nothing, and a reply "400 ms late" is exactly that late.
#pragma once

#include "serial/DelayClock.h"
#include "serial/SerialBackend.h"

#include <QHash>
#include <QList>
#include <functional>
#include <map>
#include <optional>

namespace zudezir::serial {

class VirtualClock : public DelayClock
{
    Q_OBJECT
public:
    explicit VirtualClock(QObject *parent = nullptr) : DelayClock(parent) {}

    void setInterval(int ms) override { m_interval = ms; }
    int interval() const override { return m_interval; }
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return m_enabled; }
    void waitForEvents() override;
    void processPendingEvents() override;
    qint64 nowMs() const override { return m_now; }

    // Runs fn at now + delayMs (after anything already due at that time).
    void schedule(qint64 delayMs, std::function<void()> fn);
    // Runs everything due up to now + ms, then sets the time there.
    void advance(qint64 ms);
    // Also pump Qt's own events in every wait (for screen tests).
    void setPumpQtEvents(bool on) { m_pumpQt = on; }
    // How many ticks the clock has given, for tests of the waits.
    int ticks() const { return m_ticks; }

private:
    void runNext();
    void tick(quint64 generation);

    qint64 m_now = 0;
    int m_interval = 0;
    bool m_enabled = false;
    quint64 m_generation = 0;
    quint64 m_seq = 0;
    int m_ticks = 0;
    bool m_pumpQt = false;
    std::map<std::pair<qint64, quint64>, std::function<void()>> m_queue;
};

// What sits at the far end of a virtual device.
class VirtualPeer
{
public:
    virtual ~VirtualPeer() = default;
    virtual void opened(const LineSettings &) {}
    virtual void closed() {}
    virtual void received(const QByteArray &bytes, const LineSettings &line) = 0;
};

class VirtualSerialBackend : public SerialBackend
{
    Q_OBJECT
public:
    explicit VirtualSerialBackend(VirtualClock &clock, QObject *parent = nullptr)
        : SerialBackend(parent), m_clock(clock)
    {}

    // The virtual time, in milliseconds.
    qint64 nowMs() const { return m_clock.nowMs(); }

    // A device that exists, with what is at its far end (may be null: a
    // port with nothing plugged in). A device that was unplugged is plugged
    // in again: it works from its next opening on.
    void attach(const QString &device, VirtualPeer *peer) { m_peers.insert(device, peer); }
    // The next opens of this device fail with this error.
    void failOpen(const QString &device, std::optional<PortError> error);
    // The device disappears: the port fails from its next use on, until the
    // device is attached again and the port opened anew.
    void unplug(const QString &device);

    // Bytes arriving from the far end of device, now.
    void deliver(const QString &device, const QByteArray &bytes);
    // Bytes arriving after delayMs on the clock.
    void deliverLater(const QString &device, const QByteArray &bytes, qint64 delayMs);

    void open(const QString &device, const LineSettings &line) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    void write(const QByteArray &bytes) override;
    qint64 bytesAvailable() override;
    QByteArray read(qint64 maxBytes) override;
    void discardInput() override { m_input.clear(); }
    bool deviceExists(const QString &device) const override { return m_peers.contains(device); }

    // Another program holds this device: claims of it fail with this error
    // (none: it is free again).
    void holdElsewhere(const QString &device, std::optional<PortError> error);
    void claim(const QString &device) override;
    void releaseClaims(const QString &keep = QString()) override;
    // The devices this program has claimed, sorted.
    QStringList claims() const;

    VirtualClock &clock() const { return m_clock; }
    int openCount(const QString &device) const { return m_openCounts.value(device); }
    QString openDevice() const { return m_open ? m_device : QString(); }
    const LineSettings &line() const { return m_line; }

private:
    void checkUsable();

    VirtualClock &m_clock;
    QHash<QString, VirtualPeer *> m_peers;
    QHash<QString, PortError> m_openFailures;
    QHash<QString, int> m_openCounts;
    QHash<QString, PortError> m_heldElsewhere;
    QStringList m_claims;
    QStringList m_unplugged;
    bool m_open = false;
    QString m_device;
    LineSettings m_line;
    QByteArray m_input;
};

} // namespace zudezir::serial
