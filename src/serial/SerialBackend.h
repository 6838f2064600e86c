// The device under the serial port object: a real serial port, or a
// simulated line in tests. It knows nothing about the printer.
#pragma once

#include "serial/PortError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace zudezir::serial {

struct LineSettings
{
    int baud = 9600;
    int handshaking = 0; // 0 none, 1 XON/XOFF, 2 RTS/CTS
    bool operator==(const LineSettings &) const = default;
};

class SerialBackend : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialBackend() override = default;

    // Each of these throws PortError when the device fails.
    virtual void open(const QString &device, const LineSettings &line) = 0;
    // Hands every byte already written to the device before closing it.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual void write(const QByteArray &bytes) = 0;
    // Bytes received and not yet read; looks at the device without waiting.
    virtual qint64 bytesAvailable() = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    virtual void discardInput() = 0;
    // Whether the device is there, without opening it.
    virtual bool deviceExists(const QString &device) const = 0;

signals:
    // Input arrived while the owner was waiting in the event loop.
    void inputArrived();
};

} // namespace zudezir::serial
