// The one delay clock on which every pause and every wait for the printer
// is timed, and the event pump that runs while it waits.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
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

// The real clock. On Linux it is a timerfd watched by the event loop: the
// kernel wakes the loop when the interval has passed, to the microsecond,
// where a Qt timer under the GLib event loop rounds every wait up to the
// next whole millisecond (half a millisecond lost on every 10 ms poll of the
// input wait). Elsewhere it is a precise Qt timer. Waits block in the event
// loop; nothing spins.
class QtDelayClock : public DelayClock
{
    Q_OBJECT
public:
    explicit QtDelayClock(QObject *parent = nullptr);
    ~QtDelayClock() override;

    void setInterval(int ms) override { m_interval = ms; }
    int interval() const override { return m_interval; }
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return m_enabled; }
    void waitForEvents() override;
    void processPendingEvents() override;
    qint64 nowMs() const override { return m_elapsed.elapsed(); }

private:
    void arm();
    void disarm();
    void onExpired();

    int m_interval = 0;
    bool m_enabled = false;
    QElapsedTimer m_elapsed;
    int m_timerFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_timer = nullptr; // where there is no timerfd
};

} // namespace zudezir::serial
