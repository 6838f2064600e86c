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
    //
    // The write contract, which every backend keeps (tests/serial runs the
    // same cases against the real one on a pseudo-terminal and the virtual
    // one):
    // - write() sends the bytes unchanged and in order. It may hand them to
    //   the device at once or keep them to go out together with the next
    //   writes (a record written byte by byte then costs one system call);
    //   either way they have gone to the device by the time the next
    //   bytesAvailable(), read() or close() returns, so a reply to them can
    //   be counted there.
    // - A write to a port that is not open throws at once.
    // - A device that fails under a write (unplugged, hung up) is reported
    //   by that write or by a later call of write(), bytesAvailable(),
    //   read() or close(), the first of them that finds it; it is reported
    //   once, never lost, and the port is closed when it is thrown. A
    //   failure found while the thread was about to wait counts as found.
    //   open() starts afresh; discardInput() and isOpen() never report it.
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

    // Claims the device for this program, without opening it, until the
    // claim is released: kept across any number of opens and closes, so
    // that no other program gets the line between two exchanges. Throws
    // PortError when another program has it or it cannot be locked safely.
    // A device that is not there is not claimed (its open will say why).
    // A line no other program can reach needs no claim.
    virtual void claim(const QString & /*device*/) {}
    // Gives up every claim but the one on `keep` (all of them when empty).
    virtual void releaseClaims(const QString & /*keep*/ = QString()) {}

signals:
    // Input arrived while the owner was waiting in the event loop.
    void inputArrived();
    // What the driver answered to a request that is no error either way
    // (low latency granted or refused, put back at close), for the trace.
    void lineNote(const QString &text);
};

} // namespace zudezir::serial
