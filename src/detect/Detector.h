// Printer detection: the exchange that identifies a printer on one port and
// speed, and the automatic search over every port and speed, including the
// contact with a printer that waits in its BIOS monitor.
//
// The logic lives here, without widgets. The screen that hosts it (the port
// selection screen, hidden while Step 1 runs the search) implements DetectView
// and sees the same calls the controls would: a new status text, a list
// selection, Next enabled, the busy state, the BIOS notice.
#pragma once

#include "detect/Detection.h"
#include "serial/LineSpeeds.h"
#include "serial/PortError.h"
#include "session/Session.h"

#include <QString>
#include <optional>

namespace zudezir::detect {

// What detection tells the screen that hosts it; every method has an empty
// default.
class DetectView
{
public:
    virtual ~DetectView() = default;
    // The DetectedPrinter label's caption. Called every time the text is set,
    // also with the text it already has; the label's change handler relays it
    // to Step 1.
    virtual void setStatus(const QString & /*text*/) {}
    // The handshake the printer's configuration byte asks for: XonXoff or
    // Hardware ("Xon-Xoff" or "DSR/DTR Mode" on the screen).
    virtual void selectHandshake(serial::Handshake /*handshake*/) {}
    // PrinterFound enables the screen's Next.
    virtual void enableNext() {}
    // The speed where the search found the printer, one of serial::LineSpeeds.
    virtual void selectSpeed(int /*baud*/) {}
    // The COMn option button.
    virtual void selectPort(int /*port*/) {}
    // The busy state (the screen's SetBusy): hourglass and Detect Printer
    // disabled while on.
    virtual void showBusy(bool /*on*/) {}
    // The BIOS information message box (modal in the GUI); returns when the
    // user has closed it.
    virtual void showBiosMessage(const QString & /*text*/) {}
    // A port could not be used during the automatic search (it could not be
    // opened, it failed in use, or it disappeared after the wake-up). The
    // port is closed again and left out of the rest of this search; the
    // search goes on with the next port.
    virtual void portFailed(const serial::PortError & /*e*/) {}
    // An error message box of the manual detection (detectOnPort):
    // no port selected, a port that does not exist, a port that failed.
    virtual void showError(const QString & /*text*/) {}
    // Asked between two exchanges of the automatic search: true ends the
    // search there, the port closed and nothing found. The
    // wizard never asks; the command-line tool does on a signal.
    virtual bool stopRequested() { return false; }
};

class Detector
{
public:
    // Borrows both; they must outlive the detector.
    Detector(session::Session &session, DetectView &view);

    // One exchange on one port (1 to 6) at one speed (baud), with the given
    // handshaking. Returns the status text; keeps what it found (found()),
    // or forgets the last finding when nothing answered, selects the
    // handshake the printer's configuration byte asks for and enables Next
    // when the printer answered. The port is closed on return. A port
    // failure closes the port, forgets the finding and is thrown as
    // serial::PortError (the manual detection shows it in a message box
    // naming the port and the reason).
    QString IdentifyPrinter(int port, int baud, serial::Handshake handshake);
    // Enables Next once a printer has been found.
    void PrinterFound();
    // Forgets the last finding, nothing else.
    void PrinterNotFound();

    // The automatic search that Step 1's Start runs: every port, or port
    // onlyPort (1 to 6) alone, with the same wake-up, BIOS contact and speeds
    // in their order. Never throws for a port that fails: reports it through
    // view.portFailed and goes on with the next port (a failure in the final
    // IdentifyPrinter: status text "No printer found", nothing found, after
    // reporting). The busy state is off on return, however the search ended.
    std::optional<Detection> searchAllPorts(int onlyPort = 0);

    // Detection on the port, speed and handshake the user chose: port 0 when
    // no port is selected. Errors the user must see go to view.showError; the
    // status text goes to view.setStatus. Returns found(): a port that is
    // refused before any exchange leaves the last finding as it was.
    std::optional<Detection> detectOnPort(int port, int baud, serial::Handshake handshake);

    // What the last detection found, as it left it; empty when it found no
    // printer.
    const std::optional<Detection> &found() const { return m_found; }

    // The last status text this detector set (empty before the first).
    const QString &status() const { return m_status; }

    // Speed code of a speed, as the configuration byte holds it in its bits
    // 0 to 2; 28800 compares as 5, any unknown speed as 0.
    static int speedCode(int baud);
    // The BIOS message box text, exactly.
    static const QString BiosMessage;
    // "COM2 (/dev/ttyS1): <reason>", for reports of a failed port.
    static QString describeFailure(int port, const serial::PortError &e);

private:
    void setStatus(const QString &text);
    // Sets port, line settings, handshaking and text mode while closed, opens
    // the port and discards what waits.
    void openPort(int port, int baud, serial::Handshake handshake);
    // Closes the port after a failure; a second failure while closing adds
    // nothing the caller does not know already.
    void closeAfterFailure() noexcept;
    void wakeUp(int port);
    bool biosContact(int port);
    bool presenceAnswered(int port, int baud);

    session::Session &m_session;
    serial::MSComm &m_comm;
    serial::Tempo &m_tempo;
    DetectView &m_view;
    QString m_status;
    std::optional<Detection> m_found;
};

} // namespace zudezir::detect
