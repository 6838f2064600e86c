#include "sim/AdapterModel.h"

namespace zudezir::sim {

AdapterModel::Time AdapterModel::hold(Time arrival)
{
    if (!isPresent()) return arrival;
    // Bytes that come while others are held go out with them.
    if (m_releaseAt && arrival < *m_releaseAt) return *m_releaseAt;
    m_releaseAt = arrival + std::chrono::milliseconds(timerMs());
    return *m_releaseAt;
}

} // namespace zudezir::sim
