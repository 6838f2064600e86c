#pragma once

#include "serial/DeviceLock.h"
#include "serial/SerialBackend.h"

#include <QSerialPort>
#include <optional>

namespace zudezir::serial {

// The real line, on QSerialPort.
class QtSerialBackend : public SerialBackend
{
    Q_OBJECT
public:
    explicit QtSerialBackend(QObject *parent = nullptr);
    ~QtSerialBackend() override;

    void open(const QString &device, const LineSettings &line) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    void write(const QByteArray &bytes) override;
    qint64 bytesAvailable() override;
    QByteArray read(qint64 maxBytes) override;
    void discardInput() override;
    bool deviceExists(const QString &device) const override;

private:
    [[noreturn]] void fail(const QString &what);
    static QString inUse(const QString &device);
    static QString consoleText(const QString &device);
    [[noreturn]] void failWrite(int error);
    void flushPending();
    void throwWriteFailure();
    void flushBeforeWaiting();
    void watchEventLoop();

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
    // Held from before the open until the close, whatever path was given.
    DeviceLock m_deviceLock;
};

} // namespace zudezir::serial
