#include "session/SignalWatch.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <cerrno>
#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zudezir::session {

namespace {

#ifdef Q_OS_UNIX
// SIGQUIT (Ctrl+\) as well: its default, a core dump in the middle of a
// record, is no way to leave a printer.
constexpr int Watched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#else
// Windows has no hang-up signal and no pipe a handler may write to: there
// the flag alone is looked at, after the wait in progress.
constexpr int Watched[] = {SIGINT, SIGTERM};
#endif

volatile sig_atomic_t s_writeFd = -1;
// The first signal: read between two records without a system call.
volatile sig_atomic_t s_signal = 0;

extern "C" void onSignal(int signal)
{
    // Only async-signal-safe calls here; errno belongs to the code this
    // handler interrupted.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (s_signal == 0) s_signal = signal;
#ifdef Q_OS_UNIX
    if (s_writeFd >= 0) {
        // Only wakes the dispatcher up: a full pipe has done that already.
        [[maybe_unused]] const ssize_t n = ::write(s_writeFd, &number, 1);
    }
#else
    // The runtime resets the handler before calling it.
    std::signal(signal, onSignal);
    (void)number;
#endif
    errno = saved;
}

} // namespace

void SignalWatch::ignoreBrokenPipes()
{
#ifdef Q_OS_UNIX
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

SignalWatch::SignalWatch()
{
    s_signal = 0;
#ifdef Q_OS_UNIX
    // Without the pipe the flag still works; only a wait in progress then
    // runs to its end before the flag is looked at.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_readFd = fds[0];
        s_writeFd = fds[1];
        m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatch::drain);
    }

    struct sigaction action = {};
    action.sa_handler = onSignal;
    // One handler at a time: the first signal's number is the one kept.
    sigemptyset(&action.sa_mask);
    for (int signal : Watched)
        sigaddset(&action.sa_mask, signal);
    // Restarted system calls: a signal must not turn a write to the port
    // into a failure.
    action.sa_flags = SA_RESTART;
    for (int signal : Watched)
        ::sigaction(signal, &action, nullptr);
#else
    for (int signal : Watched)
        std::signal(signal, onSignal);
#endif
}

SignalWatch::~SignalWatch()
{
#ifdef Q_OS_UNIX
    // After a signal the tool is on its way out with that signal's status:
    // a second one must not end it with another status (or none) now.
    if (s_signal == 0) {
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        for (int signal : Watched)
            ::sigaction(signal, &fallback, nullptr);
    }
    if (m_readFd < 0) return;
    const int writeFd = s_writeFd;
    s_writeFd = -1;
    m_notifier.reset();
    ::close(writeFd);
    ::close(m_readFd);
#else
    for (int signal : Watched)
        std::signal(signal, SIG_DFL);
#endif
}

int SignalWatch::caught() const
{
    return s_signal;
}

void SignalWatch::drain()
{
#ifdef Q_OS_UNIX
    unsigned char buffer[16];
    for (;;) {
        const ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
#endif
    if (s_signal != 0 && !m_told) {
        m_told = true;
        emit signalled(s_signal);
    }
}

} // namespace zudezir::session
