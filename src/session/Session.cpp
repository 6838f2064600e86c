/*
 * Builds the session's clock, serial port object and waits, then turns port numbers into device
 * paths through the port map for claims on the backend. Closing swallows port failures, so
 * teardown code can call it safely.
 */
#include "session/Session.h"

#include "serial/PortError.h"
#include "serial/QtSerialBackend.h"

namespace zudezir::session {

Session::Session()
    : Session(std::make_unique<serial::QtSerialBackend>(), serial::PortMap::fromEnvironment(),
              std::make_unique<serial::QtDelayClock>())
{}

// Tempo holds references to the clock and port object, so both must exist first; the members'
// declaration order guarantees this.
Session::Session(std::unique_ptr<serial::SerialBackend> backend, serial::PortMap map,
                 std::unique_ptr<serial::DelayClock> clock)
    : m_clock(std::move(clock)),
      m_comm(std::make_unique<serial::MSComm>(std::move(backend), std::move(map))),
      m_tempo(std::make_unique<serial::Tempo>(*m_clock, *m_comm))
{}

Session::~Session() = default;

void Session::releasePort() noexcept
{
    try {
        m_comm->setPortOpen(false);
    } catch (const serial::PortError &) {
    }
}

} // namespace zudezir::session

namespace zudezir::session {

void Session::claimPort(int port)
{
    m_comm->backend().claim(m_comm->portMap().device(port));
}

void Session::narrowClaim(int port) noexcept
{
    // Any port number not above zero maps to an empty path, which releases every claim.
    m_comm->backend().releaseClaims(port > 0 ? m_comm->portMap().device(port) : QString());
}

} // namespace zudezir::session
