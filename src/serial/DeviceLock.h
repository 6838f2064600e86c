// One port, one user, whatever path names it. QSerialPort's lock file is
// named after the path it was given, and root is not bound by the terminal's
// exclusive mode: a symlink, a /dev/serial/by-id name or a second pts path
// to the same device would get past both. This lock is keyed on the device
// itself (its device number), held with flock(), so the kernel lets it go
// when the holder closes it or dies.
//
// Nobody who cannot open the device may block, redirect, bypass or hold its
// lock. The lock files lie in a folder that only those who may open serial
// devices can write (made by the package), or in the user's own folder; a
// lock file is never followed through a link, never waited on, and must be
// a plain file that other users cannot open. Anything else in its place
// means no lock, and then the port is not opened.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace zudezir::serial {

// A folder where lock files may lie, tried in order.
struct LockFolder
{
    enum class Kind {
        // Made by the package for every user who may open serial devices:
        // owned by root, writable by that group alone. Where it is missing
        // or anybody else could have made or changed it, it is passed over.
        Shared,
        // The user's own (0700), made on first use. Where something else
        // stands in its place, there is no lock.
        Private,
    };
    QByteArray path;
    Kind kind = Kind::Private;
};

class DeviceLock
{
public:
    enum class Result {
        Locked,
        // Another holder, in this process or another, has it (holder()).
        Busy,
        // The path names no character device: nothing to lock; opening it
        // will say what is wrong.
        NotADevice,
        // No lock could be taken safely (problem()): the port must not be
        // opened.
        Unsafe,
        // This system has no such lock; its own exclusive open guards the port.
        Unavailable,
    };

    // In the system's folders (systemFolders()).
    DeviceLock();
    explicit DeviceLock(QList<LockFolder> folders);
    ~DeviceLock() { release(); }
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    // Locks the character device that `path` names (links followed), without
    // ever waiting.
    Result acquire(const QString &path);
    // Whether the open descriptor `fd` is the device that is locked.
    bool holds(int fd) const;
    // Whether the device with this number is the one locked.
    bool sameDevice(unsigned long long device) const { return m_fd >= 0 && m_device == device; }
    void release();
    bool isLocked() const { return m_fd >= 0; }
    // After Busy: who holds the lock, "zudezir-cli (pid 4242)", or empty
    // when that cannot be found.
    const QString &holder() const { return m_holder; }
    // After Unsafe: why, in a few plain words.
    const QString &problem() const { return m_problem; }

    // /run/lock/zudezir, then the user's own folder: $XDG_RUNTIME_DIR/zudezir
    // when that folder is the user's alone, else /run/zudezir for root and
    // /tmp/zudezir-UID for other users.
    static QList<LockFolder> systemFolders();
    // The name of the lock file for a device number.
    static QByteArray lockName(unsigned long long device);
    // Who holds a flock() on the file open at `fd`, as holder() says it.
    static QString holderOf(int fd);

private:
    enum class Step { Done, NextFolder };
    Step lockIn(int folder, const LockFolder &where, const QByteArray &name, Result *result);

    QList<LockFolder> m_folders;
    int m_fd = -1;
    unsigned long long m_device = 0;
    QString m_holder;
    QString m_problem;
};

} // namespace zudezir::serial
