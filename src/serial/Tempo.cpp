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
    runDelay(ms, false);
}

void Tempo::runDelay(int ms, bool pollInterval)
{
    struct Running
    {
        std::vector<bool> &delays;
        Running(std::vector<bool> &d, bool poll) : delays(d) { delays.push_back(poll); }
        ~Running() { delays.pop_back(); }
    } running(m_delays, pollInterval);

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
    // next tick, so an answer costs its line time and nothing more. A pause
    // started by a handler inside the input wait keeps its full length.
    if (!m_delays.empty() && m_delays.back() && m_clock.isEnabled()) m_clock.setEnabled(false);
}

bool Tempo::WaitForInput()
{
    for (int counter = 0;; ++counter) {
        if (m_comm.InBufferCount() != 0) return true;
        runDelay(PollInterval, true);
        if (counter == PollCount - 1) return false;
    }
}

} // namespace zudezir::serial
