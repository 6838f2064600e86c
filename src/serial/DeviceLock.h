// One port, one user, whatever path names it. QSerialPort's lock file is
// named after the path it was given, and root is not bound by the terminal's
// exclusive mode: a symlink, a /dev/serial/by-id name or a second pts path
// to the same device would get past both. This lock is keyed on the device
// itself (its device number), held with flock(), so the kernel lets it go
// when the holder closes it or dies.
#pragma once

#include <QByteArray>
#include <QString>

namespace zudezir::serial {

class DeviceLock
{
public:
    enum class Result { Locked, Busy, NotADevice, Unavailable };

    DeviceLock() = default;
    ~DeviceLock() { release(); }
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    // Locks the character device that `path` names (links followed).
    // Busy: another holder, in this process or another, has it. NotADevice:
    // the path names no character device (nothing to lock; opening it will
    // say what is wrong). Unavailable: no folder for the lock could be used;
    // the port is then only guarded by its own lock file.
    Result acquire(const QString &path);
    // Whether the open descriptor `fd` is the device that is locked.
    bool holds(int fd) const;
    void release();
    bool isLocked() const { return m_fd >= 0; }

    // The name of the lock file for a device number.
    static QByteArray lockName(unsigned long long device);

private:
    int m_fd = -1;
    unsigned long long m_device = 0;
};

} // namespace zudezir::serial
