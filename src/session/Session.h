// One conversation with the printer: the program's one serial port object,
// the one delay clock with its waits, and the claim on the devices it uses.
// The wizard and the command-line tool each make one; the detector and the
// reflasher borrow it. What detection found is no part of it: the detector
// hands it over as a value. It knows nothing about screens.
#pragma once

#include "serial/DelayClock.h"
#include "serial/MSComm.h"
#include "serial/PortMap.h"
#include "serial/SerialBackend.h"
#include "serial/Tempo.h"

#include <memory>

namespace zudezir::session {

class Session
{
public:
    // The real serial ports on the machine's port map (ZUDEZIR_PORTS or the
    // default order), on the real clock.
    Session();
    // Any backend and clock: virtual ones in tests.
    Session(std::unique_ptr<serial::SerialBackend> backend, serial::PortMap map,
            std::unique_ptr<serial::DelayClock> clock);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Keeps the port number, line settings, handshaking and input length
    // from one exchange to the next, across closing and reopening.
    serial::MSComm &comm() { return *m_comm; }
    const serial::MSComm &comm() const { return *m_comm; }
    serial::Tempo &tempo() { return *m_tempo; }
    serial::DelayClock &clock() { return *m_clock; }

    // Closes the port if it is open; a port that fails while closing has
    // nothing left to report (the program is leaving it).
    void releasePort() noexcept;

    // Claims port n's device for this run before its first byte: the
    // protocol closes and reopens the port many times between the search
    // and the end of an update, and no other program may take it in
    // between. Throws serial::PortError when another program has it.
    void claimPort(int port);
    // Keeps the claim on port n alone; 0 lets every claim go.
    void narrowClaim(int port) noexcept;
    void releaseClaim() noexcept { narrowClaim(0); }

private:
    // The clock outlives the port object and the waits that use it.
    std::unique_ptr<serial::DelayClock> m_clock;
    std::unique_ptr<serial::MSComm> m_comm;
    std::unique_ptr<serial::Tempo> m_tempo;
};

} // namespace zudezir::session
