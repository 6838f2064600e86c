#include "serial/QtSerialBackend.h"
#include "serial/PortInfo.h"
#include "serial/PortMap.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace zudezir::serial {

QtSerialBackend::QtSerialBackend(QObject *parent)
    : QtSerialBackend(DeviceLock::systemFolders(), parent)
{}

QtSerialBackend::QtSerialBackend(QList<LockFolder> lockFolders, QObject *parent)
    : SerialBackend(parent), m_lockFolders(lockFolders), m_deviceLock(std::move(lockFolders))
{
    m_port.setReadBufferSize(0);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialBackend::inputArrived);
}

QtSerialBackend::~QtSerialBackend()
{
    // Nobody is left to read a note now.
    blockSignals(true);
    if (m_port.isOpen()) closePort();
    m_deviceLock.release();
}

void QtSerialBackend::fail(const QString &what)
{
    const auto err = m_port.error();
    const QString detail = m_port.errorString();
    PortError::Kind kind = PortError::Kind::Io;
    QString reason;
    switch (err) {
    case QSerialPort::DeviceNotFoundError:
        kind = PortError::Kind::NotFound;
        reason = QStringLiteral("%1: the device is not there (is the adapter plugged in?)")
                     .arg(m_device);
        break;
    case QSerialPort::PermissionError:
        if (detail.contains(QLatin1String("lock"), Qt::CaseInsensitive) ||
            detail.contains(QLatin1String("busy"), Qt::CaseInsensitive)) {
            kind = PortError::Kind::Busy;
            // Name the program that has it open, so the message itself
            // says what to close.
            const QList<PortHolder> holders = portHolders(m_device);
            reason = inUse(m_device, holders.isEmpty() ? QString() : holders.first().text());
        } else {
            kind = PortError::Kind::PermissionDenied;
#ifdef Q_OS_LINUX
            // The device's own group, and whether this login already has it.
            reason = permissionMessage(m_device, checkAccessNow(m_device));
#else
            reason = QStringLiteral("no permission to open %1").arg(m_device);
#endif
        }
        break;
    case QSerialPort::OpenError:
        kind = PortError::Kind::Busy;
        reason = QStringLiteral("%1 is already open").arg(m_device);
        break;
    case QSerialPort::ResourceError:
        kind = PortError::Kind::Gone;
        reason =
            QStringLiteral("%1 stopped working (adapter unplugged or cable lost?)").arg(m_device);
        break;
    case QSerialPort::UnsupportedOperationError:
        kind = PortError::Kind::BadSettings;
        reason = QStringLiteral("%1 refused the line settings").arg(m_device);
        break;
    default:
        if (!what.isEmpty()) {
            // A port that fails while in use has almost always lost its far
            // end; the system's own words come last, for the record.
            kind = PortError::Kind::Gone;
            reason = QStringLiteral("%1 stopped working (adapter unplugged or cable lost?) [%2]")
                         .arg(m_device, detail);
        } else {
            reason = QStringLiteral("%1: %2").arg(m_device, detail);
        }
        break;
    }
    if (!what.isEmpty()) reason = what + QLatin1String(": ") + reason;
    if (m_port.isOpen()) closePort();
    m_deviceLock.release();
    m_port.clearError();
    throw PortError(kind, m_device, reason);
}

QString QtSerialBackend::consoleText(const QString &device)
{
    return QStringLiteral("%1 is a console or terminal of this machine, not a printer's port; "
                          "it is not used")
        .arg(device);
}

QString QtSerialBackend::inUse(const QString &device, const QString &holder)
{
    return QStringLiteral("%1 is in use by %2; close it and try again")
        .arg(device, holder.isEmpty() ? QStringLiteral("another program") : holder);
}

void QtSerialBackend::refuse(const QString &device, const DeviceLock &lock,
                             DeviceLock::Result result)
{
    if (result == DeviceLock::Result::Busy)
        throw PortError(PortError::Kind::Busy, device, inUse(device, lock.holder()));
    throw PortError(PortError::Kind::Io, device,
                    QStringLiteral("%1 was not opened: %2").arg(device, lock.problem()));
}

void QtSerialBackend::refuseOpened(const QString &holder)
{
    closePort();
    m_deviceLock.release();
    m_port.clearError();
    throw PortError(PortError::Kind::Busy, m_device, inUse(m_device, holder));
}

const DeviceLock *QtSerialBackend::claimOf(const QString &device) const
{
    for (const Claim &c : m_claims)
        if (c.device == device) return c.lock.get();
    return nullptr;
}

void QtSerialBackend::claim(const QString &device)
{
    if (claimOf(device)) return;
#ifdef Q_OS_UNIX
    // Another name for a device already claimed: the claim is already ours.
    struct stat st = {};
    if (::stat(QFile::encodeName(device).constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
        for (const Claim &c : m_claims) {
            if (c.lock->sameDevice(st.st_rdev)) {
                m_claims.push_back({device, c.lock});
                return;
            }
        }
    }
#endif
    auto lock = std::make_shared<DeviceLock>(m_lockFolders);
    switch (const DeviceLock::Result result = lock->acquire(device)) {
    case DeviceLock::Result::Locked:
        m_claims.push_back({device, std::move(lock)});
        return;
    case DeviceLock::Result::Busy:
    case DeviceLock::Result::Unsafe:
        refuse(device, *lock, result);
    case DeviceLock::Result::NotADevice:
    case DeviceLock::Result::Unavailable:
        return;
    }
}

void QtSerialBackend::releaseClaims(const QString &keep)
{
    std::erase_if(m_claims, [&](const Claim &c) { return keep.isEmpty() || c.device != keep; });
}

void QtSerialBackend::open(const QString &device, const LineSettings &line)
{
    if (m_port.isOpen()) closePort();
    m_outgoing.clear();
    m_writeFailure.reset();
    m_device = device;
    m_port.setPortName(device);
    m_port.clearError();
    // Set while closed, the line settings are applied by the open itself in
    // one go, rather than one change of the device's settings each.
    const bool ok = m_port.setBaudRate(line.baud) && m_port.setDataBits(QSerialPort::Data8) &&
                    m_port.setParity(QSerialPort::NoParity) &&
                    m_port.setStopBits(QSerialPort::OneStop) &&
                    m_port.setFlowControl(line.handshaking == 1   ? QSerialPort::SoftwareControl
                                          : line.handshaking == 2 ? QSerialPort::HardwareControl
                                                                  : QSerialPort::NoFlowControl);
    if (!ok) fail(QString());
    // Bytes meant for a printer would land on a screen or a login prompt.
    if (isConsoleDevice(device))
        throw PortError(PortError::Kind::Console, m_device, consoleText(m_device));
    // The device is locked before it is opened: an open changes its line
    // settings, and its close puts back others, under whoever uses it. A
    // device claimed for the run is locked already, with no work here.
    const DeviceLock *claimed = claimOf(device);
    if (!claimed) {
        const DeviceLock::Result result = m_deviceLock.acquire(device);
        if (result == DeviceLock::Result::Busy || result == DeviceLock::Result::Unsafe)
            refuse(device, m_deviceLock, result);
    }
    if (!m_port.open(QIODevice::ReadWrite)) fail(QString());
#ifdef Q_OS_UNIX
    {
        const int fd = static_cast<int>(m_port.handle());
        const DeviceLock &lock = claimed ? *claimed : m_deviceLock;
        // The path may have been pointed at another device since it was
        // locked, or at a device where there was none: never a port
        // without its lock.
        struct stat st = {};
        if (lock.isLocked() ? !lock.holds(fd) : ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode))
            refuseOpened(QString());
        // Also on the device itself while it is open: a Zudezir program
        // that keeps its lock files elsewhere (another user without the
        // shared folder) still finds it taken.
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno == EWOULDBLOCK) refuseOpened(DeviceLock::holderOf(fd));
    }
    // Or at a console: what was opened counts, not what the path named.
    if (isConsoleDescriptor(static_cast<int>(m_port.handle()))) {
        closePort();
        m_deviceLock.release();
        throw PortError(PortError::Kind::Console, m_device, consoleText(m_device));
    }
#endif
    askLowLatency();
}

void QtSerialBackend::askLowLatency()
{
    // Only Linux drivers know the request; elsewhere the handle is no
    // descriptor.
#ifdef Q_OS_LINUX
    m_lowLatency = requestLowLatency(static_cast<int>(m_port.handle()));
    // A refusal is no error: replies wait for the adapter's timer, and the
    // reflash's waits allow far longer than any adapter holds a byte.
    emit lineNote(
        m_lowLatency.granted()
            ? QStringLiteral("low latency granted by the driver")
            : QStringLiteral("low latency refused by the driver (%1)").arg(m_lowLatency.why));
#endif
}

void QtSerialBackend::closePort()
{
#ifdef Q_OS_LINUX
    if (m_port.isOpen() && m_lowLatency.changed) {
        const bool restored = restoreLowLatency(static_cast<int>(m_port.handle()), m_lowLatency);
        const int error = errno;
        emit lineNote(restored ? QStringLiteral("low latency put back as it was")
                               : QStringLiteral("low latency could not be put back (%1)")
                                     .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
#endif
    m_lowLatency = {};
    m_port.close();
}

void QtSerialBackend::failWrite(int error)
{
    const QString reason =
        QStringLiteral("writing: %1 stopped working (adapter unplugged or cable lost?) [%2]")
            .arg(m_device, QString::fromLocal8Bit(std::strerror(error)));
    m_outgoing.clear();
    if (m_port.isOpen()) closePort();
    m_deviceLock.release();
    m_port.clearError();
    throw PortError(PortError::Kind::Gone, m_device, reason);
}

void QtSerialBackend::throwWriteFailure()
{
    // The port was closed when the write failed; the failure itself is the
    // news, not that the port is closed now.
    if (!m_writeFailure) return;
    const PortError failure = *m_writeFailure;
    m_writeFailure.reset();
    throw failure;
}

void QtSerialBackend::flushPending()
{
    throwWriteFailure();
    if (!m_outgoing.isEmpty() && m_port.isOpen()) {
        qsizetype done = 0;
#ifdef Q_OS_UNIX
        // Straight to the driver when QSerialPort holds nothing that must go
        // first: one system call, no notifier to switch on and off again.
        if (m_port.bytesToWrite() == 0) {
            const int fd = static_cast<int>(m_port.handle());
            while (done < m_outgoing.size()) {
                const ssize_t n = ::write(fd, m_outgoing.constData() + done,
                                          static_cast<size_t>(m_outgoing.size() - done));
                if (n > 0) {
                    done += n;
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    failWrite(errno);
                } else {
                    break; // the driver's queue is full: QSerialPort waits for room
                }
            }
        }
#endif
        const QByteArray rest = m_outgoing.mid(done);
        m_outgoing.clear();
        if (!rest.isEmpty() && m_port.write(rest) != rest.size()) fail(QStringLiteral("writing"));
    }
    if (m_port.bytesToWrite() > 0 && !m_port.flush() && m_port.bytesToWrite() > 0 &&
        m_port.error() != QSerialPort::NoError)
        fail(QStringLiteral("writing"));
}

void QtSerialBackend::flushBeforeWaiting()
{
    if (m_outgoing.isEmpty() || !m_port.isOpen()) return;
    // Called by the event dispatcher, which must not see an exception: a
    // failure waits for the next operation on the port.
    try {
        flushPending();
    } catch (const PortError &e) {
        m_writeFailure = e;
    }
}

void QtSerialBackend::watchEventLoop()
{
    // A pause follows many writes (a query, then a fixed delay before the
    // reply is read): the bytes must be on their way before the thread
    // sleeps.
    if (m_watching) return;
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &QtSerialBackend::flushBeforeWaiting);
        m_watching = true;
    }
}

void QtSerialBackend::close()
{
    if (!m_port.isOpen()) {
        m_outgoing.clear();
        m_deviceLock.release();
        // A write that failed while the thread was about to wait closed the
        // port; that failure is still news here, not something to drop.
        throwWriteFailure();
        return;
    }
    // Written bytes may still wait here or in QSerialPort's buffer; push
    // them to the driver. A line held by flow control gets a bounded time,
    // not forever.
    flushPending();
    QDeadlineTimer deadline(2000);
    while (m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            if (m_port.error() != QSerialPort::TimeoutError) fail(QStringLiteral("writing"));
            m_port.clearError();
        }
    }
#ifdef Q_OS_UNIX
    const int fd = static_cast<int>(m_port.handle());
    // Let the driver put the last bytes on the wire before the port goes:
    // QSerialPort puts back the line settings it found at open, which must
    // not change the speed under bytes still in flight.
    for (int outq = 0; !deadline.hasExpired() && ::ioctl(fd, TIOCOUTQ, &outq) == 0 && outq > 0;)
        ::poll(nullptr, 0, 1);
#endif
    closePort();
    m_deviceLock.release();
}

void QtSerialBackend::write(const QByteArray &bytes)
{
    throwWriteFailure();
    if (!m_port.isOpen())
        throw PortError(PortError::Kind::Io, m_device,
                        QStringLiteral("%1 is not open").arg(m_device));
    // Gathered: consecutive writes (a record, byte by byte) leave in one
    // system call at the next poll, read, close or wait, with the same bytes
    // on the line.
    m_outgoing += bytes;
    watchEventLoop();
}

qint64 QtSerialBackend::bytesAvailable()
{
    throwWriteFailure();
    if (!m_port.isOpen())
        throw PortError(PortError::Kind::Io, m_device,
                        QStringLiteral("%1 is not open").arg(m_device));
    flushPending();
    if (m_port.bytesAvailable() == 0) {
#ifdef Q_OS_UNIX
        // The input wait looks here right after every record, when nothing
        // can have come yet: asking the driver for its count is one light
        // call, where a poll sets up a wait and makes a pseudo-terminal
        // finish its pending work first. Only when bytes wait, or the
        // driver refuses (a device gone), does QSerialPort look itself.
        int waiting = 0;
        if (::ioctl(static_cast<int>(m_port.handle()), FIONREAD, &waiting) == 0 && waiting == 0)
            return 0;
#endif
        // Look at the driver without waiting.
        if (!m_port.waitForReadyRead(0)) {
            const auto err = m_port.error();
            if (err == QSerialPort::TimeoutError)
                m_port.clearError();
            else if (err != QSerialPort::NoError)
                fail(QStringLiteral("reading"));
        }
    }
    return m_port.bytesAvailable();
}

QByteArray QtSerialBackend::read(qint64 maxBytes)
{
    if (bytesAvailable() == 0) return {};
    return m_port.read(maxBytes);
}

bool QtSerialBackend::deviceExists(const QString &device) const
{
    // A console is no port a printer could be on: the search passes it by
    // and the port selection screen does not offer it.
    return serial::deviceExists(device) && !isConsoleDevice(device);
}

void QtSerialBackend::discardInput()
{
    if (!m_port.isOpen()) return;
    m_port.clear(QSerialPort::Input);
    m_port.readAll();
}

} // namespace zudezir::serial
