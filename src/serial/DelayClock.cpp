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
    const bool wasActive = m_timer.isActive();
    m_timer.stop();
    if (wasActive) emit stopped();
}

void QtDelayClock::waitForEvents()
{
    if (!m_timer.isActive()) return;
    // Every wait in progress, nested or not, ends when the clock stops: the
    // inner loop quits at once, the outer ones as soon as control is back.
    QEventLoop loop;
    connect(this, &QtDelayClock::stopped, &loop, &QEventLoop::quit);
    loop.exec();
}

void QtDelayClock::processPendingEvents()
{
    QCoreApplication::processEvents();
}

} // namespace zudezir::serial
