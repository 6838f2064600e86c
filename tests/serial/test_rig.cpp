// The test rig itself: whatever a test leaves behind, taking the rig down
// must not touch freed memory (the suite's sanitizer build would report it).
#include "VirtualRig.h"

#include <gtest/gtest.h>

namespace {

using namespace zudezir;
using zudezir::testing::VirtualRig;

// Counts the closings it hears of; the count lives outside the rig.
class ClosingPeer : public serial::VirtualPeer
{
public:
    explicit ClosingPeer(int &closings) : m_closings(closings) {}
    void received(const QByteArray &, const serial::LineSettings &) override {}
    void closed() override { ++m_closings; }

private:
    int &m_closings;
};

// The port is still open when the rig goes: closing it tells the far end,
// which must still be there to hear it.
TEST(Rig, DroppedWithThePortOpenClosesItWhileItsFarEndIsStillThere)
{
    int closings = 0;
    {
        VirtualRig rig{std::initializer_list<int>{}};
        rig.plug(1, std::make_unique<ClosingPeer>(closings));
        rig.comm->setCommPort(1);
        rig.comm->setPortOpen(true);
        rig.comm->Output(QByteArrayLiteral("\x1bI"));
    }
    EXPECT_EQ(closings, 1);
}

// A printer model with a reply still on its way when the rig goes: the
// pending delivery is dropped with the clock, never run.
TEST(Rig, DroppedWithAReplyPendingAndThePortOpen)
{
    VirtualRig rig({1});
    rig.plugPrinter(2);
    rig.comm->setCommPort(2);
    rig.comm->setSettings(QStringLiteral("9600,N,8,1"));
    rig.comm->setPortOpen(true);
    rig.comm->Output(QByteArrayLiteral("\x1bI"));
    EXPECT_TRUE(rig.comm->PortOpen());
}

} // namespace
