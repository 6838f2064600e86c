// Pauses and the input wait, on the one delay clock. Window events keep
// running during every wait, so the screens stay alive, a click can land in
// the middle of an exchange, and closing a window ends the program at once.
#pragma once

#include "serial/DelayClock.h"
#include "serial/MSComm.h"

#include <QObject>
#include <vector>

namespace zudezir::serial {

class Tempo : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollInterval = 10; // ms between two polls of the input
    static constexpr int PollCount = 31;

    Tempo(DelayClock &clock, MSComm &comm, QObject *parent = nullptr);

    // A fixed pause: returns at the clock's next tick after arming it with ms.
    // A wait started inside it (by an event handler) shares the clock, so
    // both end at the inner one's tick.
    void Delay(int ms);
    void WaitClockStopped();
    // True as soon as a byte waits in the input; false after 31 empty polls,
    // each followed by a 10 ms interval. An interval ends early when input
    // arrives, but input arriving during the last one is not reported. Only
    // the wait's own interval ends early: a Delay started inside it (by an
    // event handler) still lasts its full time.
    bool WaitForInput();
    // Lets pending window events run.
    void DoEvents() { m_clock.processPendingEvents(); }

    DelayClock &clock() { return m_clock; }

public slots:
    // The clock's tick: disarm it, which ends the wait in progress.
    void Timer1_Timer() { m_clock.setEnabled(false); }

private:
    void runDelay(int ms, bool pollInterval);
    void onInput();

    DelayClock &m_clock;
    MSComm &m_comm;
    // The delays in progress, innermost last: true for an input wait's poll
    // interval, false for a pause.
    std::vector<bool> m_delays;
};

} // namespace zudezir::serial
