#pragma once

#include "serial/DeviceLock.h"
#include "serial/LowLatency.h"
#include "serial/SerialBackend.h"

#include <QSerialPort>
#include <memory>
#include <optional>
#include <vector>

namespace zudezir::serial {

// The real line, on QSerialPort.
class QtSerialBackend : public SerialBackend
{
    Q_OBJECT
public:
    explicit QtSerialBackend(QObject *parent = nullptr);
    // With its lock files in `lockFolders` rather than the system's.
    explicit QtSerialBackend(QList<LockFolder> lockFolders, QObject *parent = nullptr);
    ~QtSerialBackend() override;

    void open(const QString &device, const LineSettings &line) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    void write(const QByteArray &bytes) override;
    qint64 bytesAvailable() override;
    QByteArray read(qint64 maxBytes) override;
    void discardInput() override;
    bool deviceExists(const QString &device) const override;
    void claim(const QString &device) override;
    void releaseClaims(const QString &keep = QString()) override;

private:
    [[noreturn]] void fail(const QString &what);
    static QString inUse(const QString &device, const QString &holder = QString());
    [[noreturn]] static void refuse(const QString &device, const DeviceLock &lock,
                                    DeviceLock::Result result);
    const DeviceLock *claimOf(const QString &device) const;
    [[noreturn]] void refuseOpened(const QString &holder);
    static QString consoleText(const QString &device);
    [[noreturn]] void failWrite(int error);
    void flushPending();
    void throwWriteFailure();
    void flushBeforeWaiting();
    void watchEventLoop();
    void askLowLatency();
    // Every close of the port goes here: a low latency this program set is
    // put back first, also on a device gone while its descriptor is valid.
    void closePort();

    QSerialPort m_port;
    QString m_device;
    // Bytes written and not yet handed to the driver: they leave together,
    // in one system call, at the next look at the input, read or close, or
    // when the thread is about to wait for events.
    QByteArray m_outgoing;
    // A write that failed while the event loop was about to wait, reported
    // by the next operation on the port.
    std::optional<PortError> m_writeFailure;
    bool m_watching = false;
    // The driver's answer at this open.
    LowLatency m_lowLatency;
    QList<LockFolder> m_lockFolders;
    // Held from before an open until its close, for a device not claimed.
    DeviceLock m_deviceLock;
    // Devices claimed for the whole run, by the path they were claimed
    // with; two paths to one device share its lock.
    struct Claim
    {
        QString device;
        std::shared_ptr<DeviceLock> lock;
    };
    std::vector<Claim> m_claims;
};

} // namespace zudezir::serial
