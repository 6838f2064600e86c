#include "SignalWatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zudezir::cli {

namespace {

constexpr int Watched[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t s_writeFd = -1;

extern "C" void onSignal(int signal)
{
    // Only async-signal-safe calls here; errno belongs to the code this
    // handler interrupted.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (s_writeFd >= 0) {
        // A full pipe already holds a signal to report: dropping this one
        // loses nothing.
        [[maybe_unused]] const ssize_t n = ::write(s_writeFd, &number, 1);
    }
    errno = saved;
}

} // namespace

void SignalWatch::ignoreBrokenPipes()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

SignalWatch::SignalWatch()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return; // no watch: the defaults stay
    m_readFd = fds[0];
    s_writeFd = fds[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatch::drain);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: a signal must not turn a write to the port
    // into a failure.
    action.sa_flags = SA_RESTART;
    for (int signal : Watched)
        ::sigaction(signal, &action, nullptr);
}

SignalWatch::~SignalWatch()
{
    if (m_readFd < 0) return;
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : Watched)
        ::sigaction(signal, &fallback, nullptr);
    const int writeFd = s_writeFd;
    s_writeFd = -1;
    m_notifier.reset();
    ::close(writeFd);
    ::close(m_readFd);
}

int SignalWatch::caught()
{
    drain();
    return m_signal;
}

void SignalWatch::drain()
{
    if (m_readFd < 0) return;
    unsigned char buffer[16];
    for (;;) {
        const ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
        if (n > 0) {
            if (m_signal == 0) m_signal = buffer[0];
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

} // namespace zudezir::cli
