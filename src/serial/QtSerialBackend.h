#pragma once

#include "serial/SerialBackend.h"

#include <QSerialPort>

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
    void flushPending();

    QSerialPort m_port;
    QString m_device;
};

} // namespace zudezir::serial
