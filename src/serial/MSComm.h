// The program's one serial port object. It keeps every value from the moment
// it is set until it is set again, across closing and reopening: detection
// leaves the port number and line settings here for the reflash.
#pragma once

#include "serial/PortMap.h"
#include "serial/SerialBackend.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace zudezir::serial {

class MSComm : public QObject
{
    Q_OBJECT
public:
    enum InputModes { comInputModeText = 0, comInputModeBinary = 1 };

    // Takes ownership of the backend; the port map turns port numbers into devices.
    MSComm(std::unique_ptr<SerialBackend> backend, PortMap map, QObject *parent = nullptr);
    ~MSComm() override;

    // Port number 1 to 6; changed only while the port is closed.
    int CommPort() const { return m_commPort; }
    void setCommPort(int n);

    // "9600,N,8,1" and the like. Throws PortError on text it cannot use.
    QString Settings() const { return m_settings; }
    void setSettings(const QString &settings);
    int baudRate() const { return m_line.baud; }

    int Handshaking() const { return m_line.handshaking; }
    void setHandshaking(int h);

    int InputMode() const { return m_inputMode; }
    void setInputMode(int mode) { m_inputMode = mode; }

    int InputLen() const { return m_inputLen; }
    void setInputLen(int n) { m_inputLen = n; }

    bool PortOpen() const;
    // Opening throws PortError with a plain reason when the device cannot be
    // used; closing hands every written byte to the driver first.
    void setPortOpen(bool open);

    // Received bytes not yet read; writing 0 discards them.
    int InBufferCount();
    void setInBufferCount(int n);

    // Sends the bytes unchanged, NUL included, nothing added.
    void Output(const QByteArray &bytes);
    // Up to InputLen waiting bytes (all of them when InputLen is 0); never
    // waits. In text mode each byte stands for one windows-1252 character
    // (serial/AnsiText.h).
    QByteArray Input();

    // True when port n maps to a device that is there; never opens it.
    bool PortExists(int n) const { return m_backend->deviceExists(m_map.device(n)); }

    const PortMap &portMap() const { return m_map; }
    void setPortMap(PortMap map) { m_map = std::move(map); }
    QString deviceName() const { return m_map.device(m_commPort); }
    SerialBackend &backend() { return *m_backend; }

    // Every byte that crosses the line, for tracing: sent or received.
    using Tracer = std::function<void(bool sent, const QByteArray &bytes, const MSComm &port)>;
    void setTracer(Tracer t) { m_tracer = std::move(t); }

signals:
    void inputArrived();
    // The backend's notes on the driver's answers (SerialBackend::lineNote).
    void lineNote(const QString &text);

private:
    std::unique_ptr<SerialBackend> m_backend;
    PortMap m_map;
    int m_commPort = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    LineSettings m_line;
    int m_inputMode = comInputModeText;
    int m_inputLen = 0;
    Tracer m_tracer;
};

} // namespace zudezir::serial
