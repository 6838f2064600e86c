#include "serial/DelayClock.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace zudezir::serial {

QtDelayClock::QtDelayClock(QObject *parent) : DelayClock(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &DelayClock::timeout);
    m_elapsed.start();
}

void QtDelayClock::setEnabled(bool enabled)
{
    if (enabled) {
        // An interval of 0 never ticks, as on the original window timer.
        if (m_timer.interval() > 0) m_timer.start();
        return;
    }
    m_timer.stop();
}

void QtDelayClock::waitForEvents()
{
    // Handles what is pending, or blocks in the dispatcher until something
    // comes and handles that. The caller looks at the clock after every
    // return, so every wait in progress, nested or not, ends once the clock
    // has stopped: the inner one at once, the outer ones as soon as control
    // is back in their loop. No event loop object is made and quit for each
    // wait: that was a wake-up of the dispatcher, three system calls, for
    // every record of a download.
    if (!m_timer.isActive()) return;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void QtDelayClock::processPendingEvents()
{
    QCoreApplication::processEvents();
}

} // namespace zudezir::serial
