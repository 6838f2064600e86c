// The one delay clock on which every pause and every wait for the printer
// is timed, and the event pump that runs while it waits.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace zudezir::serial {

class DelayClock : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~DelayClock() override = default;

    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    // Enabled means armed: it ticks once the interval has passed, and again
    // every interval while it stays enabled.
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;

    // Handles pending events; when there are none, blocks until one comes
    // (a tick, input, a click). Never spins.
    virtual void waitForEvents() = 0;
    // Handles pending events and returns at once.
    virtual void processPendingEvents() = 0;
    // Milliseconds on this clock's time line (monotonic).
    virtual qint64 nowMs() const = 0;

signals:
    void timeout();
};

// The real clock: a precise Qt timer. A wait blocks in the event dispatcher
// until something comes (the tick, input, a click); nothing spins.
class QtDelayClock : public DelayClock
{
    Q_OBJECT
public:
    explicit QtDelayClock(QObject *parent = nullptr);

    void setInterval(int ms) override { m_timer.setInterval(ms); }
    int interval() const override { return m_timer.interval(); }
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return m_timer.isActive(); }
    void waitForEvents() override;
    void processPendingEvents() override;
    qint64 nowMs() const override { return m_elapsed.elapsed(); }

private:
    QTimer m_timer;
    QElapsedTimer m_elapsed;
};

} // namespace zudezir::serial
