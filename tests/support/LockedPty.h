// A pseudo-terminal whose slave is never unlocked: the device is there, but
// opening it fails, as a port held by another program does. For end-to-end
// tests of the message a busy port gets (Linux).
#pragma once

#include <QString>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zudezir::testing {

class LockedPty
{
public:
    LockedPty()
    {
        m_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_fd >= 0 && ::grantpt(m_fd) == 0) {
            if (const char *name = ::ptsname(m_fd)) device = QString::fromLocal8Bit(name);
        }
    }
    ~LockedPty()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    LockedPty(const LockedPty &) = delete;
    LockedPty &operator=(const LockedPty &) = delete;

    QString device;

private:
    int m_fd = -1;
};

} // namespace zudezir::testing
