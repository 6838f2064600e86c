#include "serial/Tempo.h"

namespace zudezir::serial {

Tempo::Tempo(DelayClock &clock, MSComm &comm, QObject *parent)
    : QObject(parent), m_clock(clock), m_comm(comm)
{
    connect(&m_clock, &DelayClock::timeout, this, &Tempo::Timer1_Timer);
    connect(&m_comm, &MSComm::inputArrived, this, &Tempo::onInput);
}

void Tempo::Delay(int ms)
{
    m_clock.setInterval(ms);
    WaitClockStopped();
}

void Tempo::WaitClockStopped()
{
    m_clock.setEnabled(true);
    while (m_clock.isEnabled())
        m_clock.waitForEvents();
}

void Tempo::onInput()
{
    // The reply is here: end the current poll interval now instead of at the
    // next tick, so an answer costs its line time and nothing more.
    if (m_inputWaits > 0 && m_clock.isEnabled()) m_clock.setEnabled(false);
}

bool Tempo::WaitForInput()
{
    struct Depth
    {
        int &d;
        explicit Depth(int &x) : d(x) { ++d; }
        ~Depth() { --d; }
    } depth(m_inputWaits);

    for (int counter = 0;; ++counter) {
        if (m_comm.InBufferCount() != 0) return true;
        Delay(PollInterval);
        if (counter == PollCount - 1) return false;
    }
}

} // namespace zudezir::serial
