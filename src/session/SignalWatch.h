// Interruptions of a program that talks to a printer. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT must not kill the tool in the middle of a record: the printer would
// be left with a torn record and the port with a stale lock. The handler only
// writes the signal's number into a pipe; a socket notifier on the pipe's
// other end wakes the event dispatcher, which every wait of an exchange runs,
// and the logic looks at the flag the handler sets between records and
// exchanges.
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace zudezir::session {

class SignalWatch : public QObject
{
    Q_OBJECT
public:
    // Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT until destroyed (and
    // afterwards, once one has come, so that the first one's status
    // stands). One at a time.
    SignalWatch();
    ~SignalWatch() override;
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;

    // The first signal caught, 0 while none came; also one that came
    // outside any wait (while a file was being checked), before the
    // dispatcher has seen the pipe.
    int caught() const;
    bool requested() const { return caught() != 0; }

    // A closed pipe on standard output or standard error must not end a
    // transfer: writes to it fail quietly instead of raising SIGPIPE.
    static void ignoreBrokenPipes();

signals:
    // The first signal, once the event dispatcher has seen the pipe: the
    // wizard ends its update on it, between two records.
    void signalled(int signal);

private:
    void drain();

    int m_readFd = -1;
    bool m_told = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// 128 + the signal's number, the status a shell gives a command the signal
// ended.
inline int exitStatusFor(int signal)
{
    return 128 + signal;
}

} // namespace zudezir::session
