// Detection against a printer that answers at random (see FakePrinter.h).
// The input starts with three set-up bytes:
//   0  bits 0-5: which of COM1..COM6 exist; bits 6-7: what runs (0, 1: the
//      automatic search; 2: IdentifyPrinter; 3: Detect Printer by hand)
//   1  bits 0-5: which ports fail to open
//   2  for the last two: port (b % 7, 0 meaning none chosen), speed
//      ((b / 7) % 10, 9 being a speed the printer has no code for),
//      handshake list index (b >> 7)
// and the rest are the printer's answers.
#include "FuzzEntries.h"

#include "FakePrinter.h"

#include "detect/Detector.h"

#include <QRegularExpression>
#include <QSet>

namespace zudezir::fuzz {

namespace {

using detect::Detector;

// Records every call the Detector makes on its view, in order, so the checks can compare sequences
// and counts afterwards. Handshakes and speeds are stored as list indices, as a screen's lists
// would hold them.
class RecordingView : public detect::DetectView
{
public:
    void setStatus(const QString &text) override { statuses << text; }
    void selectHandshake(serial::Handshake h) override
    {
        handshakes << testing::handshakeListIndex(h);
    }
    // Counted rather than set, so a second enable shows up in checkIdentified.
    void enableNext() override { ++nextEnabled; }
    void selectSpeed(int baud) override { speeds << testing::speedListIndex(baud); }
    void selectPort(int port) override { ports << port; }
    void showBusy(bool on) override { busy << on; }
    void showBiosMessage(const QString &text) override { biosMessages << text; }
    void portFailed(const serial::PortError &e) override { failedDevices << e.device(); }
    void showError(const QString &text) override { errors << text; }

    QStringList statuses;
    QList<int> handshakes;
    int nextEnabled = 0;
    QList<int> speeds;
    QList<int> ports;
    QList<bool> busy;
    QStringList biosMessages;
    QStringList failedDevices;
    QStringList errors;
};

// The search-order speed texts with "300" appended last, built once and indexed by the set-up
// byte.
const QStringList &allSpeeds()
{
    static const QStringList speeds =
        testing::searchOrderTexts() + QStringList{QStringLiteral("300")};
    return speeds;
}

// Shared by progress and result texts. For example, port 2 with speed text "S" gives "on COM 2 at
// S bauds".
QString onPortAt(int port, const QString &speed)
{
    return QStringLiteral("on COM %1 at %2 bauds").arg(port).arg(speed);
}

// The port and speed a "found"/"not found" text names, if it is one.
struct Named
{
    bool found = false;    // "<id>    found on COM n at s bauds"
    bool notFound = false; // "No printer found on COM n at s bauds"
    int port = 0;
    QString speed;
};

// The not-found text is fixed. A found text starts with the printer's id, which varies, so only
// its ending is stored.
struct ResultText
{
    int port;
    QString speed;
    QString notFound;
    QString foundEnd;
};

// Every port and speed's result texts, made once: the checks run for every
// input.
const QList<ResultText> &resultTexts()
{
    static const QList<ResultText> texts = [] {
        QList<ResultText> all;
        for (int port = 1; port <= 6; ++port)
            for (const QString &speed : allSpeeds())
                all.append({port, speed,
                            QStringLiteral("No printer found ") + onPortAt(port, speed),
                            QStringLiteral("    found ") + onPortAt(port, speed)});
        return all;
    }();
    return texts;
}

Named parseResult(const QString &text)
{
    Named named;
    // Returns on the first entry that matches, so port and speed come from the same entry. With no
    // match both flags stay false and port is 0.
    for (const ResultText &r : resultTexts()) {
        if (text == r.notFound)
            named.notFound = true;
        else if (text.endsWith(r.foundEnd))
            named.found = true;
        else
            continue;
        named.port = r.port;
        named.speed = r.speed;
        return named;
    }
    return named;
}

// "No printer found; COM2, COM5 could not be used": ports that failed.
bool isNotFoundWithFailures(const QString &text)
{
    // Matches "No printer found; COM2, COM5 could not be used", but not an empty list or one with
    // a trailing comma.
    static const QRegularExpression pattern(
        QStringLiteral("^No printer found; COM[1-6](, COM[1-6])* could not be used$"));
    return pattern.match(text).hasMatch();
}

bool knownStatus(const QString &text)
{
    // Every progress text a search may show, built once: the wake-up text, the bare not-found
    // text, a BIOS attempt per port, and one attempt per port and search-order speed, ending in a
    // period. "300" is not in the search order, so it gets no attempt text.
    static const QSet<QString> progress = [] {
        QSet<QString> all = {QStringLiteral("Trying to wake-up the printer"),
                             QStringLiteral("No printer found")};
        for (int port = 1; port <= 6; ++port) {
            all.insert(
                QStringLiteral("Attempting to contact printer in BIOS mode on COM%1").arg(port));
            for (const QString &speed : testing::searchOrderTexts())
                all.insert(QStringLiteral("Attempting to contact printer ") +
                           onPortAt(port, speed) + QLatin1Char('.'));
        }
        return all;
    }();
    // Anything that is not a progress text passes only as a found or not-found result.
    if (progress.contains(text) || isNotFoundWithFailures(text)) return true;
    const Named named = parseResult(text);
    return named.found || named.notFound;
}

// Stops at the first unknown status, so a finding names only that one.
QString checkStatuses(const RecordingView &view)
{
    for (const QString &s : view.statuses)
        if (!knownStatus(s)) return QStringLiteral("unknown status text \"%1\"").arg(s);
    return {};
}

// What an identification that returned normally must have left.
QString checkIdentified(const QString &status, const RecordingView &view,
                        const std::optional<detect::Detection> &state, int port,
                        const QString &speed)
{
    // The status must name exactly the port and speed that were asked for. A text that is no
    // result leaves port 0, which never equals an asked port here.
    const Named named = parseResult(status);
    if (named.port != port || named.speed != speed)
        return QStringLiteral("identification on COM%1 at %2 reported \"%3\"")
            .arg(port)
            .arg(speed, status);
    // A found text must go with a kept Detection, and a not-found text with none.
    if (named.found != state.has_value())
        return QStringLiteral("\"%1\" with a finding: %2")
            .arg(status)
            .arg(state.has_value());
    // A find enables Next exactly once and selects one handshake, at list index 0 or 1.
    if (named.found && (view.nextEnabled != 1 || view.handshakes.size() != 1 ||
                        (view.handshakes[0] != 0 && view.handshakes[0] != 1)))
        return QStringLiteral("printer found, Next enabled %1 times, %2 handshake selections")
            .arg(view.nextEnabled)
            .arg(view.handshakes.size());
    if (!named.found && (view.nextEnabled != 0 || !view.handshakes.isEmpty()))
        return QStringLiteral("no printer, yet Next or a handshake was chosen");
    return {};
}

QString checkSearch(const RecordingView &view, const std::optional<detect::Detection> &state)
{
    // The busy indicator must go on, then off, exactly once per search.
    if (view.busy != QList<bool>{true, false}) return QStringLiteral("busy state not on then off");
    if (view.statuses.isEmpty()) return QStringLiteral("the search set no status");
    // The set drops duplicates, so a smaller size means some device was reported as failed more
    // than once.
    if (QSet<QString>(view.failedDevices.begin(), view.failedDevices.end()).size() !=
        view.failedDevices.size())
        return QStringLiteral("a port was reported as failed twice: %1")
            .arg(view.failedDevices.join(QLatin1Char(' ')));
    const QString &last = view.statuses.back();

    // A BIOS contact must show the message once, hand over a BIOS-monitor finding, end on a BIOS
    // attempt status, and show no speed-search result at all.
    if (!view.biosMessages.isEmpty()) {
        if (view.biosMessages != QStringList{Detector::BiosMessage})
            return QStringLiteral("BIOS message shown %1 times").arg(view.biosMessages.size());
        if (!(state && state->biosMonitor) || !state.has_value())
            return QStringLiteral("BIOS monitor contacted but not handed over as found");
        if (!last.startsWith(QLatin1String("Attempting to contact printer in BIOS mode")))
            return QStringLiteral("BIOS monitor found after \"%1\"").arg(last);
        if (view.nextEnabled || !view.ports.isEmpty() || !view.speeds.isEmpty())
            return QStringLiteral("BIOS monitor found, and a speed search result shown too");
        return {};
    }
    if ((state && state->biosMonitor))
        return QStringLiteral("BIOS monitor found without the BIOS message");
    // Either not-found ending must leave nothing found.
    if (last == QLatin1String("No printer found") || isNotFoundWithFailures(last)) {
        if (state.has_value()) return QStringLiteral("\"No printer found\" with the flag set");
        return {};
    }
    const Named named = parseResult(last);
    if (!named.found && !named.notFound)
        return QStringLiteral("the search ended on \"%1\"").arg(last);
    // The identification runs on the port and at the speed that answered,
    // and those are what the screen shows.
    if (view.ports.isEmpty() || view.ports.back() != named.port || view.speeds.isEmpty() ||
        allSpeeds().value(8 - view.speeds.back()) != named.speed)
        return QStringLiteral("the search ended on \"%1\" but selected COM%2, speed index %3")
            .arg(last)
            .arg(view.ports.value(view.ports.size() - 1))
            .arg(view.speeds.value(view.speeds.size() - 1));
    return checkIdentified(last, view, state, named.port, named.speed);
}

} // namespace

QString checkDetect(const std::uint8_t *data, std::size_t size)
{
    // The first three bytes are the set-up described above. The same cursor is then handed to each
    // fake printer as it is plugged, so the remaining bytes become their answers.
    InputCursor input(data, size);
    const std::uint8_t present = input.take();
    const std::uint8_t failing = input.take();
    const std::uint8_t choice = input.take();

    // The rig starts with no ports, and printers are plugged only for set bits. For example,
    // present = 0x85 gives COM1 and COM3, and 0x85 >> 6 = 2 selects IdentifyPrinter.
    testing::VirtualRig rig({});
    for (int port = 1; port <= 6; ++port) {
        if (!(present & (1 << (port - 1)))) continue;
        plugFakePrinter(rig, port, input);
        // Open failures are set only on ports that exist. A failing bit for an absent port has no
        // effect.
        if (failing & (1 << (port - 1)))
            rig.line->failOpen(testing::VirtualRig::device(port),
                               serial::PortError(serial::PortError::Kind::Busy,
                                                 testing::VirtualRig::device(port),
                                                 QStringLiteral("in use by another program")));
    }
    RecordingView view;
    Detector detector(rig.session, view);

    // For example, choice = 200 gives port 200 % 7 = 4, speed index (200 / 7) % 10 = 8 and
    // handshake 200 >> 7 = 1.
    const int port = choice % 7;
    const QString speed = allSpeeds().at((choice / 7) % 10);
    const int handshake = choice >> 7;
    QString finding;
    switch (present >> 6) {
    case 0:
    case 1:
        finding = checkSearch(view, detector.searchAllPorts());
        break;
    case 2:
        // IdentifyPrinter may throw PortError when the port fails to open. The only rule checked
        // then is that nothing was found.
        try {
            const QString status =
                detector.IdentifyPrinter(port, speed.toInt(), testing::handshakeAt(handshake));
            finding = checkIdentified(status, view, detector.found(), port, speed);
        } catch (const serial::PortError &) {
            if (detector.found()) finding = QStringLiteral("a failed port found a printer");
        }
        break;
    default: {
        const bool found =
            detector.detectOnPort(port, speed.toInt(), testing::handshakeAt(handshake)).has_value();
        // What detectOnPort returns must agree with what the detector keeps.
        if (found != detector.found().has_value())
            finding = QStringLiteral("Detect Printer returned %1, the detector keeps %2")
                          .arg(found)
                          .arg(detector.found().has_value());
        else if (port == 0 || !(present & (1 << (port - 1)))) {
            const QString want = port == 0 ? QStringLiteral("You must select a serial port")
                                           : QStringLiteral("This port does not exist");
            if (view.errors != QStringList{want} || !view.statuses.isEmpty())
                finding = QStringLiteral("no usable port chosen, errors \"%1\"")
                              .arg(view.errors.join('|'));
        } else if (view.busy != QList<bool>{true, false} || view.statuses.size() != 1 ||
                   view.errors.size() > 1) {
            finding = QStringLiteral("Detect Printer: %1 statuses, %2 errors, busy %3 times")
                          .arg(view.statuses.size())
                          .arg(view.errors.size())
                          .arg(view.busy.size());
        } else if (!view.errors.isEmpty()) {
            // A port failure must name the port, find nothing and leave a not-found status.
            if (!view.errors[0].startsWith(QStringLiteral("COM%1").arg(port)) || found ||
                !parseResult(view.statuses[0]).notFound)
                finding = QStringLiteral("port failure shown as \"%1\", status \"%2\"")
                              .arg(view.errors[0], view.statuses[0]);
        } else {
            finding = checkIdentified(view.statuses[0], view, detector.found(), port, speed);
        }
        break;
    }
    }
    // The status texts are checked only when no other finding was made.
    if (finding.isEmpty()) finding = checkStatuses(view);
    // Every path, including a thrown PortError, must leave the port closed.
    if (finding.isEmpty() && rig.comm->PortOpen())
        finding = QStringLiteral("the port was left open");
    return finding;
}

} // namespace zudezir::fuzz
