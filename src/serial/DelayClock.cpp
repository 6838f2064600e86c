#include "serial/DelayClock.h"

#include <QCoreApplication>
#include <QEventLoop>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace zudezir::serial {

QtDelayClock::QtDelayClock(QObject *parent) : DelayClock(parent)
{
    m_elapsed.start();
#ifdef Q_OS_LINUX
    m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timerFd >= 0) {
        m_notifier = new QSocketNotifier(m_timerFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &QtDelayClock::onExpired);
        return;
    }
#endif
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, &DelayClock::timeout);
}

QtDelayClock::~QtDelayClock()
{
#ifdef Q_OS_LINUX
    if (m_timerFd >= 0) {
        delete m_notifier;
        ::close(m_timerFd);
    }
#endif
}

void QtDelayClock::setEnabled(bool enabled)
{
    if (enabled) {
        // An interval of 0 never ticks, as on the original window timer.
        // Enabling restarts the interval from now.
        if (m_interval <= 0) return;
        m_enabled = true;
        arm();
        return;
    }
    if (!m_enabled) return;
    m_enabled = false;
    disarm();
}

void QtDelayClock::arm()
{
    if (m_timer) {
        m_timer->start(m_interval);
        return;
    }
#ifdef Q_OS_LINUX
    // One expiry at a time, armed again at each tick while the clock stays
    // enabled. Arming also forgets an expiry not read yet.
    const itimerspec spec{{0, 0}, {m_interval / 1000, long(m_interval % 1000) * 1'000'000L}};
    ::timerfd_settime(m_timerFd, 0, &spec, nullptr);
#endif
}

void QtDelayClock::disarm()
{
    // The timerfd is left to run out: an expiry that comes after the clock
    // was stopped is read and dropped, and arming anew replaces it, so the
    // early end of every input wait (once per record of a download) costs
    // no system call.
    if (m_timer) m_timer->stop();
}

void QtDelayClock::onExpired()
{
#ifdef Q_OS_LINUX
    std::uint64_t expiries = 0;
    // Nothing to read: the clock was re-armed after the kernel woke us.
    if (::read(m_timerFd, &expiries, sizeof expiries) != sizeof expiries) return;
    // An expiry of an interval that was stopped belongs to no wait.
    if (!m_enabled) return;
    emit timeout();
    // Ticks again every interval while it stays enabled, like the window
    // timer; the tick handler usually disables it.
    if (m_enabled) arm();
#endif
}

void QtDelayClock::waitForEvents()
{
    // Handles what is pending, or blocks in the event dispatcher until
    // something comes (the tick, input, a click) and handles that. The
    // caller checks the clock again after every return, so every wait in
    // progress, nested or not, ends once the clock has stopped: the inner one
    // at once, the outer ones as soon as control is back in their loop.
    if (!m_enabled) return;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void QtDelayClock::processPendingEvents()
{
    QCoreApplication::processEvents();
}

} // namespace zudezir::serial
