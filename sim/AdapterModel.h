// A USB serial adapter between the printer and the program, as an FTDI chip
// behaves toward the computer: a byte from the printer is held in the chip
// until its latency timer runs out, counted from the first byte it holds,
// and then everything held goes to the computer together. The timer is
// 1 ms once the program has asked the driver for low latency.
//
// Pure arithmetic on time points, so that the simulator and the logic tests
// in virtual time share it.
#pragma once

#include <chrono>
#include <optional>

namespace zudezir::sim {

class AdapterModel
{
public:
    using Time = std::chrono::nanoseconds; // since any fixed origin

    // latencyMs 0: no adapter, every byte goes through at once.
    explicit AdapterModel(int latencyMs = 0) : m_latencyMs(latencyMs) {}

    bool isPresent() const { return m_latencyMs > 0; }
    void setLowLatency(bool on) { m_lowLatency = on; }
    bool lowLatency() const { return m_lowLatency; }
    // The timer in force.
    int timerMs() const { return !isPresent() ? 0 : m_lowLatency ? LowLatencyMs : m_latencyMs; }

    // A byte from the printer reaches the chip at `arrival` (not before any
    // earlier one). Returns when the computer gets it.
    Time hold(Time arrival);

    static constexpr int LowLatencyMs = 1;

private:
    int m_latencyMs;
    bool m_lowLatency = false;
    // When the bytes held now go to the computer; none when none are held.
    std::optional<Time> m_releaseAt;
};

} // namespace zudezir::sim
