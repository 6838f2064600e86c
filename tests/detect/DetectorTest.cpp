// Detection against printer models on virtual ports, in virtual time: the
// exact bytes each port receives, with the line settings and the moment they
// were written, and what detection leaves on the port object, what it hands
// over as its finding and what it shows on the screen.

#include "detect/Detector.h"
#include "VirtualRig.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using namespace zudezir;
using detect::Detector;
using detect::DetectView;
using serial::PortError;
using zudezir::testing::handshakeAt;
using zudezir::testing::searchOrderTexts;
using zudezir::testing::VirtualRig;

namespace {

bool inBiosMonitor(const Detector &detector)
{
    return detector.found() && detector.found()->biosMonitor;
}

const QString WakeUp = QStringLiteral("Trying to wake-up the printer");
const QString NoPrinter = QStringLiteral("No printer found");
const QByteArray DefaultId = "ZUDEZIR TEST PRINTER V1.0\r";
const QString DefaultFound = QStringLiteral("ZUDEZIR TEST PRINTER V1.0    found on COM ");

QString biosText(int port)
{
    return QStringLiteral("Attempting to contact printer in BIOS mode on COM%1").arg(port);
}

QString tryText(int port, const QString &speed)
{
    return QStringLiteral("Attempting to contact printer on COM %1 at %2 bauds.")
        .arg(port)
        .arg(speed);
}

// Everything detection does to the screen, in order.
class RecordingView : public DetectView
{
public:
    void setStatus(const QString &text) override
    {
        statuses << text;
        events << QStringLiteral("status ") + text;
    }
    void selectHandshake(serial::Handshake h) override
    {
        const int i = zudezir::testing::handshakeListIndex(h);
        handshakes << i;
        events << QStringLiteral("handshake %1").arg(i);
    }
    void enableNext() override
    {
        ++nextEnabled;
        events << QStringLiteral("next");
    }
    void selectSpeed(int baud) override
    {
        const int i = zudezir::testing::speedListIndex(baud);
        speeds << i;
        events << QStringLiteral("speed %1").arg(i);
    }
    void selectPort(int port) override
    {
        ports << port;
        events << QStringLiteral("port %1").arg(port);
    }
    void showBusy(bool on) override { events << QStringLiteral("busy %1").arg(on ? "on" : "off"); }
    void showBiosMessage(const QString &text) override
    {
        biosMessages << text;
        events << QStringLiteral("bios");
    }
    void portFailed(const PortError &e) override
    {
        failures.push_back(e);
        failedPorts << (comm ? comm->CommPort() : 0);
        events << QStringLiteral("failed ") + e.device();
    }
    void showError(const QString &text) override
    {
        errors << text;
        events << QStringLiteral("error ") + text;
    }

    serial::MSComm *comm = nullptr;
    QStringList statuses;
    QList<int> handshakes;
    int nextEnabled = 0;
    QList<int> speeds;
    QList<int> ports;
    QStringList biosMessages;
    std::vector<PortError> failures;
    QList<int> failedPorts;
    QStringList errors;
    QStringList events;
};

// Sits in front of whatever is plugged into a virtual port and records every
// opening of the port with its line settings, and each write within it with
// its time: "9600/2 +0 1B 49 | +250 1B 76".
class LineRecorder : public serial::VirtualPeer
{
public:
    LineRecorder(serial::VirtualClock &clock, serial::VirtualPeer *inner)
        : m_clock(clock), m_inner(inner)
    {}
    void opened(const serial::LineSettings &line) override
    {
        m_opened = m_clock.nowMs();
        sessions << QStringLiteral("%1/%2").arg(line.baud).arg(line.handshaking);
        if (m_inner) m_inner->opened(line);
    }
    void closed() override
    {
        if (m_inner) m_inner->closed();
    }
    void received(const QByteArray &bytes, const serial::LineSettings &line) override
    {
        QString &s = sessions.last();
        s += (s.contains(QLatin1Char('+')) ? QStringLiteral(" | +") : QStringLiteral(" +")) +
             QString::number(m_clock.nowMs() - m_opened) + QLatin1Char(' ') +
             QString::fromLatin1(bytes.toHex(' ').toUpper());
        if (m_inner) m_inner->received(bytes, line);
    }
    // The sessions without times: "9600/2 1B 49 1B 76".
    QStringList bytesOnly() const
    {
        QStringList out;
        for (QString s : sessions) {
            static const QRegularExpression times(QStringLiteral(" \\|? ?\\+\\d+"));
            s.replace(times, QString());
            out << s;
        }
        return out;
    }
    QStringList sessions;

private:
    serial::VirtualClock &m_clock;
    serial::VirtualPeer *m_inner;
    qint64 m_opened = 0;
};

// A device that answers given byte sequences at one speed with fixed replies.
class ScriptedPeer : public serial::VirtualPeer
{
public:
    ScriptedPeer(serial::VirtualSerialBackend &line, QString device, int baud)
        : m_line(line), m_device(std::move(device)), m_baud(baud)
    {}
    // The times-th and later occurrences of `ending` are not answered when
    // times >= 0.
    void on(const QByteArray &ending, const QByteArray &reply, int times = -1)
    {
        m_rules.append({ending, reply, times});
    }
    void received(const QByteArray &bytes, const serial::LineSettings &line) override
    {
        for (char c : bytes) {
            m_seen += c;
            if (line.baud != m_baud) continue;
            for (Rule &r : m_rules) {
                if (m_seen.endsWith(r.ending) && r.times != 0) {
                    if (r.times > 0) --r.times;
                    m_line.deliver(m_device, r.reply);
                }
            }
        }
    }

private:
    struct Rule
    {
        QByteArray ending;
        QByteArray reply;
        int times;
    };
    serial::VirtualSerialBackend &m_line;
    QString m_device;
    int m_baud;
    QByteArray m_seen;
    QList<Rule> m_rules;
};

sim::Fault fault(sim::Step step, sim::FaultKind kind, int lateMs = 400)
{
    sim::Fault f;
    f.step = step;
    f.kind = kind;
    f.lateMs = lateMs;
    return f;
}

sim::Options printerAt(int speed, quint8 config = 0x03, QByteArray id = DefaultId)
{
    sim::Options o;
    o.speed = speed;
    o.config = config;
    o.id = std::move(id);
    return o;
}

class DetectorTest : public ::testing::Test
{
protected:
    explicit DetectorTest(std::initializer_list<int> present = {1, 2, 3, 4, 5, 6})
        : rig(present), detector(rig.session, view)
    {
        view.comm = rig.comm;
    }

    // Records what port n receives; inner is what is plugged into it (null
    // for a port with nothing on the far end).
    LineRecorder &record(int port, serial::VirtualPeer *inner = nullptr)
    {
        auto recorder = std::make_unique<LineRecorder>(rig.clock, inner);
        rig.line->attach(VirtualRig::device(port), recorder.get());
        recorders[port] = std::move(recorder);
        return *recorders[port];
    }
    LineRecorder &recordPrinter(int port, sim::Options options)
    {
        return record(port, &rig.plugPrinter(port, std::move(options)));
    }
    ScriptedPeer &scripted(int port, int baud)
    {
        scripts[port] = std::make_unique<ScriptedPeer>(*rig.line, VirtualRig::device(port), baud);
        record(port, scripts[port].get());
        return *scripts[port];
    }

    void expectPortLeft(int port, const QString &settings, int handshaking)
    {
        EXPECT_FALSE(rig.comm->PortOpen());
        EXPECT_EQ(rig.comm->CommPort(), port);
        EXPECT_EQ(rig.comm->Settings(), settings);
        EXPECT_EQ(rig.comm->Handshaking(), handshaking);
        EXPECT_EQ(rig.comm->InputMode(), serial::MSComm::comInputModeText);
        EXPECT_EQ(rig.comm->InputLen(), 100);
    }

    VirtualRig rig;
    RecordingView view;
    Detector detector;
    std::map<int, std::unique_ptr<LineRecorder>> recorders;
    std::map<int, std::unique_ptr<ScriptedPeer>> scripts;
};

class NoPortTest : public DetectorTest
{
protected:
    NoPortTest() : DetectorTest({}) {}
};

class FewPortsTest : public DetectorTest
{
protected:
    FewPortsTest() : DetectorTest({1, 2, 3}) {}
};

QStringList allSpeedsTried()
{
    QStringList out;
    for (const QString &s : searchOrderTexts())
        out << QStringLiteral("%1/0 1B 76").arg(s);
    return out;
}

// ---------------------------------------------------------------- the search

TEST_F(DetectorTest, FullSearchFindsPrinterAt9600OnPort2)
{
    std::map<int, LineRecorder *> seen;
    for (int port : {1, 3, 4, 5, 6})
        seen[port] = &record(port);
    seen[2] = &recordPrinter(2, printerAt(9600, 0x03));

    detector.searchAllPorts();

    const QStringList contact = {"57600/0 00", "57600/0 18"};
    EXPECT_EQ(seen[1]->bytesOnly(), contact + allSpeedsTried());
    const QStringList port2 = {"115200/0 1B 76",
                               "57600/0 1B 76",
                               "38400/0 1B 76",
                               "28800/0 1B 76",
                               "19200/0 1B 76",
                               "9600/0 1B 76 18 1B 76",
                               "9600/2 1B 49 1B 76 1D 53 66 1C 18"};
    EXPECT_EQ(seen[2]->bytesOnly(), contact + port2);
    for (int port : {3, 4, 5, 6})
        EXPECT_EQ(seen[port]->bytesOnly(), contact) << "port " << port;

    // The pauses between the writes of one opening.
    EXPECT_EQ(seen[2]->sessions.at(7), "9600/0 +0 1B 76 | +100 18 | +200 1B 76");
    EXPECT_EQ(seen[2]->sessions.at(8), "9600/2 +0 1B 49 | +250 1B 76 | +350 1D 53 66 1C | +450 18");

    QStringList expected = {WakeUp};
    for (int port = 1; port <= 6; ++port)
        expected << biosText(port);
    for (const QString &s : searchOrderTexts())
        expected << tryText(1, s);
    for (const char *s : {"115200", "57600", "38400", "28800", "19200", "9600"})
        expected << tryText(2, QString::fromLatin1(s));
    expected << DefaultFound + "2 at 9600 bauds";
    EXPECT_EQ(view.statuses, expected);

    // What the search hands over: where the printer answered, the line of
    // its identification, what it said and what its configuration asks for.
    ASSERT_TRUE(detector.found().has_value());
    const detect::Detection &found = *detector.found();
    EXPECT_EQ(found.port, 2);
    EXPECT_EQ(found.device, VirtualRig::device(2));
    EXPECT_EQ(found.speed, 9600);
    EXPECT_EQ(found.handshake, serial::Handshake::Hardware);
    EXPECT_EQ(found.askedHandshake, serial::Handshake::XonXoff);
    EXPECT_FALSE(found.biosMonitor);
    EXPECT_EQ(found.shownIdentification + "    found on COM 2 at 9600 bauds",
              view.statuses.last().mid(0));
    EXPECT_EQ(found.identification.chopped(1), found.shownIdentification.toLatin1());
    EXPECT_GE(found.configuration, 0);
    EXPECT_EQ(found.configuration & 0x80, 0);
    EXPECT_EQ(view.speeds, QList<int>{3});
    EXPECT_EQ(view.ports, QList<int>{2});
    EXPECT_EQ(view.handshakes, QList<int>{0});
    EXPECT_EQ(view.nextEnabled, 1);
    EXPECT_EQ(view.events.first(), "busy on");
    EXPECT_EQ(view.events.last(), "busy off");
    EXPECT_TRUE(view.biosMessages.isEmpty());
    expectPortLeft(2, "9600,N,8,1", 2);
}

TEST_F(DetectorTest, BiosMonitorOnPort3WinsOverPrinterOnPort1)
{
    LineRecorder &normal = recordPrinter(1, printerAt(9600));
    sim::Options bios;
    bios.bios = true;
    recordPrinter(3, bios);
    LineRecorder &after = record(4);

    detector.searchAllPorts();

    EXPECT_EQ(view.biosMessages,
              QStringList{"The previous firmware upgrade has not been completed \r\n"
                          "successfully, or the BIOS has been updated.\r\n\r\n"
                          "Entering in BIOS monitor."});
    EXPECT_EQ(view.statuses, (QStringList{WakeUp, biosText(1), biosText(2), biosText(3)}));
    // The monitor on port 3, at its speed without flow control: where the
    // contact left the port, and where the reflash starts.
    ASSERT_TRUE(detector.found().has_value());
    EXPECT_TRUE(inBiosMonitor(detector));
    EXPECT_EQ(detector.found()->port, 3);
    EXPECT_EQ(detector.found()->speed, 57600);
    EXPECT_EQ(detector.found()->handshake, serial::Handshake::None);
    EXPECT_EQ(detector.found()->printerName(), QStringLiteral("BIOS monitor"));
    // Busy ends after the user has closed the notice; nothing else on the screen moves.
    EXPECT_EQ(view.events.mid(view.events.size() - 2), (QStringList{"bios", "busy off"}));
    EXPECT_EQ(view.nextEnabled, 0);
    EXPECT_TRUE(view.speeds.isEmpty() && view.ports.isEmpty() && view.handshakes.isEmpty());
    // The normal printer and the ports after the monitor had only their wake-up and contact.
    EXPECT_EQ(normal.bytesOnly(), (QStringList{"57600/0 00", "57600/0 18"}));
    EXPECT_EQ(after.bytesOnly(), QStringList{"57600/0 00"});
    expectPortLeft(3, "57600,N,8,1", 0);
    // Two silent contacts wait in full; the echo ends the third wait at once.
    EXPECT_EQ(rig.clock.nowMs(), 1000 + 2 * 310);
}

// Window events (a click, a repaint) run as soon as each BIOS contact is
// announced, before the port is opened for it.
TEST_F(DetectorTest, WindowEventsRunBeforeEachBiosContact)
{
    class View : public RecordingView
    {
    public:
        View(serial::VirtualClock &clock, LineRecorder &port1) : m_clock(clock), m_port1(port1) {}
        void setStatus(const QString &text) override
        {
            if (text == biosText(1))
                m_clock.schedule(0, [this] { sessionsWhenEventRan = m_port1.sessions.size(); });
        }
        qsizetype sessionsWhenEventRan = -1;

    private:
        serial::VirtualClock &m_clock;
        LineRecorder &m_port1;
    } v(rig.clock, record(1));
    Detector d(rig.session, v);

    d.searchAllPorts();

    EXPECT_EQ(v.sessionsWhenEventRan, 1); // the wake-up only
}

// Only a lone CAN is the BIOS monitor's echo.
TEST_F(DetectorTest, BiosContactNeedsExactlyOneCan)
{
    struct Case
    {
        QByteArray reply;
        bool bios;
    };
    const Case cases[] = {
        {"\x18", true},      {QByteArray("\x18\x00", 2), false},
        {"\x18\x18", false}, {"\x18\x55\xAA", false},
        {"\x06", false},
    };
    for (const Case &c : cases) {
        VirtualRig r({1});
        RecordingView v;
        Detector d(r.session, v);
        ScriptedPeer peer(*r.line, VirtualRig::device(1), 57600);
        peer.on("\x18", c.reply, 1);
        r.line->attach(VirtualRig::device(1), &peer);

        d.searchAllPorts();

        const QByteArray hex = c.reply.toHex(' ');
        EXPECT_EQ(inBiosMonitor(d), c.bios) << hex.constData();
        EXPECT_EQ(d.found().has_value(), c.bios) << hex.constData();
        EXPECT_EQ(v.biosMessages.size(), c.bios ? 1 : 0) << hex.constData();
        EXPECT_EQ(v.statuses.last(), c.bios ? biosText(1) : NoPrinter) << hex.constData();
    }
}

TEST_F(DetectorTest, MonitorEchoingCanWithExtraBytesIsNotTakenForTheMonitor)
{
    sim::Options bios;
    bios.bios = true;
    bios.faults << fault(sim::Step::BiosContact, sim::FaultKind::ExtraBytes);
    rig.plugPrinter(1, bios);

    detector.searchAllPorts();

    EXPECT_FALSE(inBiosMonitor(detector));
    EXPECT_FALSE(detector.found().has_value());
    EXPECT_TRUE(view.biosMessages.isEmpty());
    EXPECT_EQ(view.statuses.last(), NoPrinter);
}

TEST_F(NoPortTest, NoPortGoesStraightToNoPrinterFoundAfterOneSecond)
{
    detector.searchAllPorts();

    EXPECT_EQ(view.statuses, (QStringList{WakeUp, NoPrinter}));
    EXPECT_EQ(rig.clock.nowMs(), 1000);
    for (int port = 1; port <= 6; ++port)
        EXPECT_EQ(rig.line->openCount(VirtualRig::device(port)), 0);
    EXPECT_EQ(view.events,
              (QStringList{"busy on", "status " + WakeUp, "status " + NoPrinter, "busy off"}));
    EXPECT_FALSE(detector.found().has_value());
}

TEST_F(DetectorTest, SixSilentPortsCostTheNominalWaits)
{
    detector.searchAllPorts();
    // 1 s after the wake-up, a full input wait per BIOS contact, 100 ms per port and speed.
    EXPECT_EQ(rig.clock.nowMs(), 1000 + 6 * 310 + 54 * 100);
    EXPECT_EQ(view.statuses.last(), NoPrinter);
}

TEST_F(FewPortsTest, PresenceAnsweredButNoIdentification)
{
    sim::Options o = printerAt(9600);
    o.faults << fault(sim::Step::Identify, sim::FaultKind::Silence);
    LineRecorder &seen = recordPrinter(2, o);

    detector.searchAllPorts();

    EXPECT_EQ(view.statuses.last(), "No printer found on COM 2 at 9600 bauds");
    EXPECT_FALSE(detector.found().has_value());
    EXPECT_FALSE(inBiosMonitor(detector));
    // The screen already shows where the printer answered.
    EXPECT_EQ(view.speeds, QList<int>{3});
    EXPECT_EQ(view.ports, QList<int>{2});
    EXPECT_TRUE(view.handshakes.isEmpty());
    EXPECT_EQ(view.nextEnabled, 0);
    EXPECT_EQ(seen.sessions.last(), "9600/2 +0 1B 49");
    EXPECT_EQ(view.events.last(), "busy off");
    expectPortLeft(2, "9600,N,8,1", 2);
}

// One answer to the presence query is not enough: the pair costs 300 ms and
// the search moves on.
TEST_F(FewPortsTest, OnlyTheFirstPresenceQueryAnswered)
{
    ScriptedPeer &peer = scripted(1, 9600);
    peer.on("\x1bv", QByteArray(1, '\0'), 1);

    detector.searchAllPorts();

    EXPECT_EQ(recorders[1]->sessions.at(7), "9600/0 +0 1B 76 | +100 18 | +200 1B 76");
    EXPECT_EQ(recorders[1]->sessions.at(8), "4800/0 +0 1B 76");
    EXPECT_EQ(view.statuses.last(), NoPrinter);
    EXPECT_TRUE(view.speeds.isEmpty());
    EXPECT_EQ(rig.clock.nowMs(), 1000 + 3 * 310 + 27 * 100 + 200);
}

// What the search leaves on the port object, what it finds and the status,
// whatever an earlier run left there.
TEST_F(FewPortsTest, OutcomeTable)
{
    struct Case
    {
        const char *name;
        std::function<void(VirtualRig &)> setup;
        bool found;
        bool bios;
        QString status;
        int port;
        QString settings;
        int handshaking;
    };
    const Case cases[] = {
        {"bios monitor",
         [](VirtualRig &r) {
             sim::Options o;
             o.bios = true;
             r.plugPrinter(2, o);
         },
         true, true, biosText(2), 2, "57600,N,8,1", 0},
        {"speed search answered", [](VirtualRig &r) { r.plugPrinter(3, printerAt(28800)); }, true,
         false, DefaultFound + "3 at 28800 bauds", 3, "28800,N,8,1", 2},
        {"identification unanswered",
         [](VirtualRig &r) {
             sim::Options o = printerAt(2400);
             o.faults << fault(sim::Step::Identify, sim::FaultKind::Silence);
             r.plugPrinter(1, o);
         },
         false, false, "No printer found on COM 1 at 2400 bauds", 1, "2400,N,8,1", 2},
        {"nothing answered", [](VirtualRig &) {}, false, false, NoPrinter, 3, "1200,N,8,1", 0},
    };
    for (const Case &c : cases) {
        VirtualRig r({1, 2, 3});
        RecordingView v;
        Detector d(r.session, v);
        c.setup(r);
        // Left over from an earlier run.
        r.comm->setInputMode(serial::MSComm::comInputModeBinary);
        r.comm->setInputLen(7);

        d.searchAllPorts();

        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.found().has_value(), c.found);
        EXPECT_EQ(inBiosMonitor(d), c.bios);
        EXPECT_EQ(v.statuses.last(), c.status);
        EXPECT_EQ(d.status(), c.status);
        EXPECT_FALSE(r.comm->PortOpen());
        EXPECT_EQ(r.comm->CommPort(), c.port);
        EXPECT_EQ(r.comm->Settings(), c.settings);
        EXPECT_EQ(r.comm->Handshaking(), c.handshaking);
        EXPECT_EQ(r.comm->InputMode(), serial::MSComm::comInputModeText);
        EXPECT_EQ(r.comm->InputLen(), 100);
        EXPECT_EQ(v.events.last(), "busy off");
    }
}

// ------------------------------------------------------------ port failures

TEST_F(DetectorTest, BusyPortIsReportedOnceAndTheSearchGoesOn)
{
    rig.line->failOpen(VirtualRig::device(1),
                       PortError(PortError::Kind::Busy, VirtualRig::device(1),
                                 QStringLiteral("vcom1 is in use by another program")));
    LineRecorder &printer = recordPrinter(2, printerAt(9600));

    detector.searchAllPorts();

    ASSERT_EQ(view.failures.size(), 1);
    EXPECT_EQ(view.failures[0].kind(), PortError::Kind::Busy);
    EXPECT_EQ(view.failedPorts, QList<int>{1});
    EXPECT_EQ(rig.line->openCount(VirtualRig::device(1)), 0);
    // Port 1 is left out of the rest of the search.
    for (const QString &s : view.statuses)
        EXPECT_FALSE(s.contains("COM1") || s.contains("COM 1")) << s.toStdString();
    EXPECT_EQ(printer.bytesOnly().first(), "57600/0 00");
    EXPECT_EQ(view.statuses.last(), DefaultFound + "2 at 9600 bauds");
    EXPECT_TRUE(detector.found().has_value());
    EXPECT_EQ(view.events.last(), "busy off");
    expectPortLeft(2, "9600,N,8,1", 2);
}

// A port that fails later in the search: during the speed search, and during
// the final identification.
TEST_F(FewPortsTest, PortLostDuringTheSearch)
{
    struct Case
    {
        const char *name;
        sim::Step step;
        int port;
        QString status;
    };
    const Case cases[] = {
        {"presence", sim::Step::Presence, 1, DefaultFound + "3 at 9600 bauds"},
        // The port that failed may be the printer's: the end says so.
        {"identification", sim::Step::Identify, 3,
         QStringLiteral("No printer found; COM3 could not be used")},
    };
    for (const Case &c : cases) {
        VirtualRig r({1, 2, 3});
        RecordingView v;
        v.comm = r.comm;
        Detector d(r.session, v);
        sim::Options o = printerAt(9600);
        o.faults << fault(c.step, sim::FaultKind::DropLink);
        r.plugPrinter(c.port, o);
        if (c.port != 3) r.plugPrinter(3, printerAt(9600));

        EXPECT_NO_THROW(d.searchAllPorts()) << c.name;

        SCOPED_TRACE(c.name);
        ASSERT_EQ(v.failures.size(), 1);
        EXPECT_EQ(v.failures[0].kind(), PortError::Kind::Gone);
        EXPECT_EQ(v.failedPorts, QList<int>{c.port});
        EXPECT_EQ(v.statuses.last(), c.status);
        EXPECT_EQ(d.found().has_value(), !c.status.startsWith(NoPrinter));
        EXPECT_FALSE(r.comm->PortOpen());
        EXPECT_EQ(v.events.last(), "busy off");
    }
}

// ------------------------------------------------------ the detection exchange

struct ExchangeCase
{
    const char *speed;
    int handshakeIndex;
    quint8 config;
    int selected; // handshake list index the configuration byte selects
};

// "9600 baud, handshake 1, configuration 0x03": in failures and in the
// test list, which would otherwise show the struct's bytes (a pointer).
std::string describe(const ExchangeCase &c)
{
    return QStringLiteral("%1 baud, handshake %2, configuration 0x%3")
        .arg(QLatin1String(c.speed))
        .arg(c.handshakeIndex)
        .arg(c.config, 2, 16, QLatin1Char('0'))
        .toStdString();
}

void PrintTo(const ExchangeCase &c, std::ostream *os)
{
    *os << describe(c);
}

class ExchangeTest : public DetectorTest, public ::testing::WithParamInterface<ExchangeCase>
{
};

TEST_P(ExchangeTest, ConfigurationByteSelectsHandshake)
{
    const ExchangeCase c = GetParam();
    const QString speed = QString::fromLatin1(c.speed);
    LineRecorder &seen = recordPrinter(1, printerAt(speed.toInt(), c.config));

    const QString status =
        detector.IdentifyPrinter(1, speed.toInt(), handshakeAt(c.handshakeIndex));

    EXPECT_EQ(status, DefaultFound + "1 at " + speed + " bauds");
    const QString line = speed + "/" + QString::number(c.handshakeIndex + 1);
    EXPECT_EQ(seen.sessions,
              QStringList{line + " +0 1B 49 | +250 1B 76 | +350 1D 53 66 1C | +450 18"});
    EXPECT_EQ(view.handshakes, QList<int>{c.selected});
    EXPECT_EQ(view.nextEnabled, 1);
    EXPECT_TRUE(detector.found().has_value());
    expectPortLeft(1, speed + ",N,8,1", c.handshakeIndex + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, ExchangeTest,
    ::testing::Values(ExchangeCase{"9600", 1, 0x03, 0}, ExchangeCase{"9600", 1, 0x83, 1},
                      ExchangeCase{"9600", 0, 0x05, 1}, ExchangeCase{"28800", 0, 0x05, 0},
                      ExchangeCase{"38400", 1, 0x05, 0}, ExchangeCase{"19200", 0, 0x84, 1},
                      ExchangeCase{"115200", 1, 0x7F, 0}, ExchangeCase{"1200", 1, 0x00, 0},
                      ExchangeCase{"2400", 1, 0x02, 1}),
    // "At9600Handshake1Config03"
    [](const ::testing::TestParamInfo<ExchangeCase> &p) {
        return QStringLiteral("At%1Handshake%2Config%3")
            .arg(QLatin1String(p.param.speed))
            .arg(p.param.handshakeIndex)
            .arg(QString::number(p.param.config, 16).toUpper().rightJustified(2, u'0'))
            .toStdString();
    });

TEST_F(DetectorTest, UnansweredConfigurationQuerySelectsHardware)
{
    sim::Options o = printerAt(9600, 0x03);
    o.faults << fault(sim::Step::Config, sim::FaultKind::Silence);
    rig.plugPrinter(1, o);

    EXPECT_EQ(detector.IdentifyPrinter(1, 9600, handshakeAt(0)), DefaultFound + "1 at 9600 bauds");
    EXPECT_EQ(view.handshakes, QList<int>{1});
    EXPECT_EQ(view.nextEnabled, 1);
}

TEST_F(DetectorTest, IdentificationTexts)
{
    struct Case
    {
        QByteArray id;
        QString shown;
    };
    const QByteArray longId = QByteArray("0123456789").repeated(15);
    const Case cases[] = {
        {"X", ""},
        {"Printer\r", "Printer"},
        {QByteArray("A\xE9Z!", 4), QStringLiteral("A\u00E9Z")},
        // windows-1252, the code page of the pages, not Latin-1.
        {QByteArray("\x93X-1\x94 \x80\x99\r"), QStringLiteral("\u201CX-1\u201D \u20AC\u2122")},
        {longId, QString::fromLatin1(longId.left(99))},
    };
    for (const Case &c : cases) {
        VirtualRig r({1});
        RecordingView v;
        Detector d(r.session, v);
        r.plugPrinter(1, printerAt(9600, 0x03, c.id));

        const QString status = d.IdentifyPrinter(1, 9600, handshakeAt(1));

        SCOPED_TRACE(c.id.left(20).constData());
        EXPECT_EQ(status, c.shown + "    found on COM 1 at 9600 bauds");
        // The rest of a long identification is discarded before the presence
        // query, so the configuration byte is still the one that counts.
        EXPECT_EQ(v.handshakes, QList<int>{0});
        EXPECT_TRUE(d.found().has_value());
    }
}

TEST_F(DetectorTest, ReplyLaterThan250msIsMissed)
{
    struct Case
    {
        int lateMs;
        bool found;
    };
    for (const Case c : {Case{200, true}, Case{300, false}}) {
        VirtualRig r({1});
        RecordingView v;
        Detector d(r.session, v);
        sim::Options o = printerAt(9600);
        o.faults << fault(sim::Step::Identify, sim::FaultKind::Late, c.lateMs);
        sim::PrinterModel *model = &r.plugPrinter(1, o).model();

        const QString status = d.IdentifyPrinter(1, 9600, handshakeAt(1));

        SCOPED_TRACE(c.lateMs);
        EXPECT_EQ(d.found().has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(status, DefaultFound + "1 at 9600 bauds");
            continue;
        }
        EXPECT_EQ(status, "No printer found on COM 1 at 9600 bauds");
        EXPECT_EQ(r.clock.nowMs(), 250);
        EXPECT_EQ(model->receivedBytes(), QByteArray("\x1bI"));
        EXPECT_TRUE(v.handshakes.isEmpty());
        EXPECT_EQ(v.nextEnabled, 0);
        // The late reply reaches a closed port and is lost.
        r.clock.advance(100);
        EXPECT_FALSE(r.comm->PortOpen());
    }
}

// Bytes beyond one answering the presence query stay waiting; the first of
// them is then taken for the configuration byte.
TEST_F(DetectorTest, SurplusPresenceAnswerBecomesTheConfigurationByte)
{
    ScriptedPeer &peer = scripted(1, 9600);
    peer.on("\x1bI", "ID!");
    peer.on("\x1bv", "\x03\x07");
    peer.on("\x1d\x53\x66\x1c", "\x83");

    EXPECT_EQ(detector.IdentifyPrinter(1, 9600, handshakeAt(1)),
              "ID    found on COM 1 at 9600 bauds");
    // 0x03 at 9600 is Xon-Xoff; the printer's real byte 0x83 would not be.
    EXPECT_EQ(view.handshakes, QList<int>{0});
}

// A failed exchange after a successful one: the flag is cleared, Next stays
// as it was (nothing disables it), the handshake list is not touched.
TEST_F(DetectorTest, FailedExchangeAfterSuccess)
{
    rig.plugPrinter(1, printerAt(9600, 0x83));
    detector.IdentifyPrinter(1, 9600, handshakeAt(0));
    ASSERT_TRUE(detector.found().has_value());

    EXPECT_EQ(detector.IdentifyPrinter(1, 19200, handshakeAt(0)),
              "No printer found on COM 1 at 19200 bauds");
    EXPECT_FALSE(detector.found().has_value());
    EXPECT_EQ(view.handshakes, QList<int>{1});
    EXPECT_EQ(view.nextEnabled, 1);
    expectPortLeft(1, "19200,N,8,1", 1);
}

// A port that cannot be used: the exchange throws, the port ends closed and
// no printer counts as found, even when it had already answered.
TEST_F(DetectorTest, FailingPortThrowsAndEndsClosed)
{
    struct Case
    {
        const char *name;
        std::optional<sim::Step> drop; // where the link drops; none: the port is busy
        PortError::Kind kind;
    };
    const Case cases[] = {
        {"busy", std::nullopt, PortError::Kind::Busy},
        {"unplugged after identification request", sim::Step::Identify, PortError::Kind::Gone},
        {"unplugged after presence query", sim::Step::Presence, PortError::Kind::Gone},
        {"unplugged after configuration query", sim::Step::Config, PortError::Kind::Gone},
    };
    for (const Case &c : cases) {
        VirtualRig r({1});
        RecordingView v;
        Detector d(r.session, v);
        sim::Options o = printerAt(9600);
        if (c.drop) o.faults << fault(*c.drop, sim::FaultKind::DropLink);
        r.plugPrinter(1, o);
        if (!c.drop)
            r.line->failOpen(VirtualRig::device(1),
                             PortError(PortError::Kind::Busy, VirtualRig::device(1),
                                       QStringLiteral("vcom1 is in use")));
        SCOPED_TRACE(c.name);
        try {
            d.IdentifyPrinter(1, 9600, handshakeAt(1));
            ADD_FAILURE() << "no PortError";
        } catch (const PortError &e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.device(), VirtualRig::device(1));
        }
        EXPECT_FALSE(r.comm->PortOpen());
        EXPECT_FALSE(d.found().has_value());
        EXPECT_EQ(v.nextEnabled, 0);
        EXPECT_TRUE(v.handshakes.isEmpty());
    }
}

// The search claims every port before its first byte: one held by another
// program is reported and never opened. The claim then keeps the printer's
// port alone for the update, or nothing when no printer was found; the
// manual detection claims its port the same way.
TEST_F(FewPortsTest, TheClaimCoversTheSearchAndKeepsThePrintersPortAlone)
{
    rig.plugPrinter(2, printerAt(9600));
    const PortError held(PortError::Kind::Busy, VirtualRig::device(3),
                         QStringLiteral("vcom3 is in use by zudezir-cli (pid 4242)"));
    rig.line->holdElsewhere(VirtualRig::device(3), held);

    detector.searchAllPorts();
    EXPECT_TRUE(detector.found().has_value());
    EXPECT_EQ(rig.line->openCount(VirtualRig::device(3)), 0);
    EXPECT_TRUE(view.events.contains(QStringLiteral("failed ") + VirtualRig::device(3)));
    EXPECT_EQ(rig.line->claims(), QStringList{VirtualRig::device(2)});

    rig.line->holdElsewhere(VirtualRig::device(3), std::nullopt);
    rig.line->unplug(VirtualRig::device(2));
    detector.searchAllPorts();
    EXPECT_FALSE(detector.found().has_value());
    EXPECT_EQ(rig.line->claims(), QStringList());

    const PortError heldToo(PortError::Kind::Busy, VirtualRig::device(1),
                            QStringLiteral("vcom1 is in use by zudezir (pid 4243)"));
    rig.line->holdElsewhere(VirtualRig::device(1), heldToo);
    const int opens = rig.line->openCount(VirtualRig::device(1));
    EXPECT_FALSE(detector.detectOnPort(1, 9600, handshakeAt(1)));
    EXPECT_EQ(rig.line->openCount(VirtualRig::device(1)), opens);
    EXPECT_EQ(view.events.last(), QStringLiteral("error COM1 (vcom1): ") + heldToo.reason());
    EXPECT_EQ(rig.line->claims(), QStringList());
}

// ------------------------------------------------------- Detect Printer

TEST_F(FewPortsTest, DetectPrinterByHand)
{
    rig.plugPrinter(2, printerAt(19200, 0x84));
    rig.line->failOpen(
        VirtualRig::device(3),
        PortError(PortError::Kind::Busy, VirtualRig::device(3), QStringLiteral("vcom3 is in use")));

    struct Case
    {
        int port;
        const char *speed;
        bool found;
        QStringList events;
    };
    const Case cases[] = {
        {0, "9600", true, {"error You must select a serial port"}},
        {5, "9600", true, {"error This port does not exist"}},
        {2,
         "19200",
         true,
         {"busy on", "handshake 1", "next", "status " + DefaultFound + "2 at 19200 bauds",
          "busy off"}},
        {1,
         "19200",
         false,
         {"busy on", "status No printer found on COM 1 at 19200 bauds", "busy off"}},
        {3,
         "19200",
         false,
         {"busy on", "status No printer found on COM 3 at 19200 bauds", "busy off",
          "error COM3 (vcom3): vcom3 is in use"}},
    };
    // A port refused before any exchange leaves what the last detection found.
    ASSERT_TRUE(detector.detectOnPort(2, 19200, handshakeAt(0)));
    for (const Case &c : cases) {
        view.events.clear();
        const bool found =
            detector.detectOnPort(c.port, QString::fromLatin1(c.speed).toInt(), handshakeAt(0))
                .has_value();
        EXPECT_EQ(found, c.found) << c.port;
        EXPECT_EQ(detector.found().has_value(), c.found) << c.port;
        EXPECT_EQ(view.events, c.events) << c.port;
        EXPECT_FALSE(rig.comm->PortOpen());
    }
}

} // namespace
