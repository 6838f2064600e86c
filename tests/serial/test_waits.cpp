// The waits on the virtual clock: exact times, no real sleeping.
#include "VirtualRig.h"

#include <gtest/gtest.h>

using namespace zudezir::serial;

namespace {

using zudezir::testing::NullPeer;
using zudezir::testing::VirtualRig;

struct Waits : ::testing::Test
{
    Waits()
    {
        rig.plug(1, std::make_unique<NullPeer>());
        comm->setCommPort(1);
        comm->setPortOpen(true);
    }
    void deliverAt(qint64 t, const QByteArray &bytes)
    {
        line->deliverLater(QStringLiteral("vcom1"), bytes, t - clock.nowMs());
    }

    VirtualRig rig{std::initializer_list<int>{}};
    VirtualClock &clock = rig.clock;
    VirtualSerialBackend *line = rig.line;
    MSComm *comm = rig.comm;
    Tempo *tempo = rig.tempo;
};

TEST_F(Waits, InputAlreadyWaitingIsReportedAtOnceWithoutATick)
{
    line->deliver(QStringLiteral("vcom1"), "x");
    EXPECT_TRUE(tempo->WaitForInput());
    EXPECT_EQ(clock.nowMs(), 0);
    EXPECT_EQ(clock.ticks(), 0);
    EXPECT_EQ(comm->InBufferCount(), 1); // the wait never reads
}

TEST_F(Waits, SilenceGivesUpAfterThirtyOnePollsAndLeavesTheInputAlone)
{
    EXPECT_FALSE(tempo->WaitForInput());
    EXPECT_EQ(clock.nowMs(), 31 * 10);
    EXPECT_EQ(clock.ticks(), 31);
    EXPECT_FALSE(clock.isEnabled());
}

TEST_F(Waits, AReplyEndsTheWaitWhenItArrivesNotAtTheNextTick)
{
    struct Case
    {
        qint64 arrival;
        bool reported;
        qint64 endsAt;
    };
    // The 31st interval runs from 300 to 310 ms: input arriving then ends it
    // early but is not reported, and stays for the next read.
    const Case cases[] = {{1, true, 1},      {42, true, 42},    {299, true, 299}, {300, true, 300},
                          {305, false, 305}, {309, false, 309}, {400, false, 310}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arrival);
        comm->setInBufferCount(0);
        const qint64 start = clock.nowMs();
        deliverAt(start + c.arrival, "A");
        EXPECT_EQ(tempo->WaitForInput(), c.reported);
        EXPECT_EQ(clock.nowMs() - start, c.endsAt);
        clock.advance(200); // let a late arrival land before the next case
        EXPECT_EQ(comm->InBufferCount(), 1);
    }
}

TEST_F(Waits, ADelayLastsItsIntervalAndInputDoesNotShortenIt)
{
    deliverAt(30, "A");
    tempo->Delay(250);
    EXPECT_EQ(clock.nowMs(), 250);
    EXPECT_FALSE(clock.isEnabled());
    EXPECT_EQ(clock.ticks(), 1);
}

TEST_F(Waits, NestedDelaysShareTheClockAndEndAtTheInnerTick)
{
    struct Case
    {
        int outer;
        int startInner;
        int inner;
    };
    // Cut short, or stretched beyond the outer interval.
    for (const Case c : {Case{1000, 100, 50}, Case{100, 60, 250}}) {
        SCOPED_TRACE(c.outer);
        const qint64 start = clock.nowMs();
        qint64 innerEnded = -1;
        clock.schedule(c.startInner, [&] {
            tempo->Delay(c.inner);
            innerEnded = clock.nowMs();
        });
        tempo->Delay(c.outer);
        EXPECT_EQ(innerEnded - start, c.startInner + c.inner);
        EXPECT_EQ(clock.nowMs(), innerEnded);
    }
}

TEST_F(Waits, APauseStartedInsideAnInputWaitIsNotCutShortByInput)
{
    qint64 innerEnded = -1;
    clock.schedule(3, [&] {
        tempo->Delay(50);
        innerEnded = clock.nowMs();
    });
    deliverAt(10, "A");
    EXPECT_TRUE(tempo->WaitForInput());
    EXPECT_EQ(innerEnded, 53);
    // The input wait shares the clock: it sees the reply once the pause is over.
    EXPECT_EQ(clock.nowMs(), 53);
}

TEST_F(Waits, AnIntervalOfZeroNeverArmsTheClock)
{
    tempo->Delay(0);
    EXPECT_EQ(clock.nowMs(), 0);
    EXPECT_FALSE(clock.isEnabled());
}

} // namespace
