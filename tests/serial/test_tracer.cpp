// The port object's tracer: what it is handed must be what crossed the line,
// and must stay valid after the call.
#include "VirtualRig.h"

#include <gtest/gtest.h>

using namespace zudezir::serial;

namespace {

using zudezir::testing::NullPeer;
using zudezir::testing::VirtualRig;

struct Tracer : ::testing::Test
{
    Tracer()
    {
        rig.plug(1, std::make_unique<NullPeer>());
        comm->setCommPort(1);
        comm->setPortOpen(true);
        comm->setTracer([this](bool sent, const QByteArray &bytes, const MSComm &) {
            trace.append({sent, bytes});
        });
    }

    VirtualRig rig{std::initializer_list<int>{}};
    VirtualSerialBackend *line = rig.line;
    MSComm *comm = rig.comm;
    QList<std::pair<bool, QByteArray>> trace;
};

// The reflash writes record bytes straight out of its read buffer, without
// copying them; a tracer that keeps what it gets must not be left pointing
// into that buffer.
TEST_F(Tracer, KeepsItsOwnCopyOfBytesWrittenFromTheCallersBuffer)
{
    char buffer[2] = {'A', 'B'};
    comm->Output(QByteArray::fromRawData(buffer, 2));
    buffer[0] = 'x';
    buffer[1] = 'y';
    ASSERT_EQ(trace.size(), 1);
    EXPECT_EQ(trace[0], std::make_pair(true, QByteArray("AB")));
}

TEST_F(Tracer, AWriteThatFailsIsNotTracedAsSent)
{
    line->deliver(QStringLiteral("vcom1"), "r");
    EXPECT_EQ(comm->Input(), QByteArray("r"));
    comm->Output("s");
    line->unplug(QStringLiteral("vcom1"));
    EXPECT_THROW(comm->Output("lost"), PortError);
    const QList<std::pair<bool, QByteArray>> want = {{false, "r"}, {true, "s"}};
    EXPECT_EQ(trace, want);
}

} // namespace
