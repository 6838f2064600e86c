// The reflash against a printer that answers at random (see FakePrinter.h).
// The input starts with two set-up bytes:
//   0  bit 0: the printer waits in its BIOS monitor; bits 1-3: the firmware
//      file (see firmwareFiles()); bit 4: input length 100 instead of 0;
//      bits 5-6: the speed detection left (9600, 115200, 1200, 57600);
//      bit 7: hardware handshake instead of none
//   1  bit 0: the port is missing; bit 1: it fails to open; bit 2: COM7,
//      which no device stands for
// and the rest are the printer's answers.
//
// What the reflash sent and read is taken from the port's tracer, and held
// against the dialogue: "M", then the access sequence only after "M" was
// answered by "M", records only after the access sequence was answered by
// 3, each record the next one of the file, sent again at most twice, and
// the next one only after the printer took it.
#include "FuzzEntries.h"

#include "FakePrinter.h"

#include "UncheckedFirmware.h"
#include "firmware/FirmwareFile.h"
#include "firmware/FirmwareWriter.h"
#include "reflash/Reflasher.h"

#include <QDir>
#include <QRegularExpression>

namespace zudezir::fuzz {

namespace {

using reflash::Reflasher;
using Kind = reflash::Outcome::Kind;
constexpr qsizetype RecordSize = qsizetype(firmware::RecordSize);

struct FirmwareCase
{
    QString path;
    QList<QByteArray> records; // what the reflash must send, in order
};

QByteArray payload(int records)
{
    QByteArray out;
    for (int i = 0; i < records * 11; ++i)
        out.append(char(i * 37 + 11));
    return out;
}

QByteArray header(int items)
{
    QByteArray h;
    firmware::FirHeaderFields fields;
    fields.comments = "fuzz";
    firmware::buildFirHeader(fields, &h);
    // Keep the first `items` lines.
    qsizetype at = 0;
    for (int i = 0; i < items && at >= 0; ++i)
        at = h.indexOf("\r\n", at) + 2;
    return items >= 10 ? h : h.left(at);
}

QList<QByteArray> wholeRecords(const QByteArray &bytes)
{
    QList<QByteArray> records;
    for (qsizetype at = 0; at + RecordSize <= bytes.size(); at += RecordSize)
        records << bytes.mid(at, RecordSize);
    // The first record goes out whatever the file holds, filled up with zeros.
    if (records.isEmpty()) records << (bytes + QByteArray(RecordSize - bytes.size(), '\0'));
    return records;
}

// The eight firmware files, made once.
const std::array<FirmwareCase, 8> &firmwareFiles()
{
    static const std::array<FirmwareCase, 8> files = [] {
        std::array<FirmwareCase, 8> f;
        auto make = [](const QString &name, const QByteArray &bytes, const QByteArray &records) {
            const QString path = scratchPath(name);
            writeWholeFile(path, bytes);
            return FirmwareCase{path, wholeRecords(records)};
        };
        const QByteArray four = firmware::scrambledRecords(payload(4));
        const QByteArray three = firmware::scrambledRecords(payload(3));
        f[0] = make(QStringLiteral("four.p32"), four, four);
        f[1] = make(QStringLiteral("three.fir"), header(10) + three, three);
        f[2] = make(QStringLiteral("tiny.p32"), four.left(5), four.left(5));
        f[3] = make(QStringLiteral("tail.p32"), four.left(20), four.left(20));
        f[4] = FirmwareCase{scratchPath(QStringLiteral("missing.p32")), {}};
        const QString dir = scratchPath(QStringLiteral("folder.p32"));
        QDir().mkpath(dir);
        f[5] = FirmwareCase{dir, {}};
        f[6] = make(QStringLiteral("cut.fir"), header(5), {});
        f[6].records.clear();
        QByteArray bad = firmware::scrambledRecords(payload(2));
        bad[20] = char(~bad[20]);
        f[7] = make(QStringLiteral("bad.p32"), bad, bad);
        return f;
    }();
    return files;
}

struct Traced
{
    bool sent;
    QByteArray bytes;
    serial::LineSettings line;
};

class RecordingView : public reflash::ReflashView
{
public:
    explicit RecordingView(serial::MSComm &comm) : m_comm(comm) {}
    void enterBusy() override { ++busy; }
    void setProgressMaximum(int m) override { maximum = m; }
    void setProgressValue(int v) override { values << v; }
    void progress(const reflash::Progress &p) override
    {
        captions << Reflasher::percentCaption(p.percent);
    }
    void outcome(const reflash::Outcome &o) override
    {
        outcomes << o.kind;
        message = o.errorCode ? o.message() : o.reason;
        portOpenAtOutcome = portOpenAtOutcome || m_comm.PortOpen();
    }

    int busy = 0;
    int maximum = -1;
    QList<int> values;
    QStringList captions;
    QList<Kind> outcomes;
    QString message;
    bool portOpenAtOutcome = false;

private:
    serial::MSComm &m_comm;
};

// The dialogue as the trace shows it; empty when it is sound.
QString checkDialogue(const QList<Traced> &trace, const FirmwareCase &file, bool bios,
                      const serial::LineSettings &detected, Kind outcome, const RecordingView &view,
                      const reflash::Outcome &stats)
{
    const auto byte = [](int b) { return QByteArray(1, char(b)); };
    qsizetype i = 0;
    const auto nextIs = [&](const QByteArray &bytes, const serial::LineSettings &line) {
        if (i < trace.size() && trace[i].sent && trace[i].bytes == bytes && trace[i].line == line) {
            ++i;
            return true;
        }
        return false;
    };
    const serial::LineSettings monitor{57600, 0};

    if (!bios && !nextIs(byte(0x1D) + "B" + byte(134), detected))
        return i < trace.size() ? QStringLiteral("the BIOS entry is not the first thing sent")
                                : QString();
    if (i == trace.size()) return {};
    if (!bios && !nextIs(byte(0x1B), monitor))
        return QStringLiteral("no ESC at 57600 after the BIOS entry");
    if (i == trace.size()) return {};
    if (!nextIs("M", monitor)) return QStringLiteral("no \"M\" at 57600");
    if (i == trace.size()) return {};
    if (trace[i].sent) return QStringLiteral("sent on after \"M\" without an answer");
    if (trace[i].bytes.front() != 'M') {
        if (i + 1 != trace.size())
            return QStringLiteral("went on after \"M\" was answered with another byte");
        if (outcome != Kind::Error2 ||
            view.message.back() != QChar(QLatin1Char(trace[i].bytes.front())))
            return QStringLiteral("\"M\" answered with %1: outcome %2, \"%3\"")
                .arg(quint8(trace[i].bytes.front()))
                .arg(int(outcome))
                .arg(view.message);
        return {};
    }
    ++i;
    for (const char b : Reflasher::accessSequence()) {
        if (i == trace.size() && outcome == Kind::PlatformFailure) return {};
        if (!nextIs(QByteArray(1, b), monitor))
            return QStringLiteral("the access sequence is not sent byte by byte at 57600");
    }
    if (i == trace.size()) return {};
    if (trace[i].sent) return QStringLiteral("sent on after the access sequence without an answer");
    if (trace[i].bytes.front() != 3) {
        if (i + 1 != trace.size())
            return QStringLiteral("sent a record after the access sequence was answered with %1")
                .arg(quint8(trace[i].bytes.front()));
        return outcome == Kind::Error4
                   ? QString()
                   : QStringLiteral("access refused, outcome %1").arg(int(outcome));
    }
    ++i;

    // Records, each 13 one-byte writes, each followed by the answer or by
    // nothing (the input wait ran out).
    qsizetype record = 0;
    int attempts = 0;
    int lastAnswer = -1;
    qint64 sentRecords = 0;
    int accepted = 0;
    while (i < trace.size()) {
        if (record >= file.records.size())
            return QStringLiteral("sent more records than the file has");
        const QByteArray &want = file.records[record];
        for (const char b : want) {
            // A port that fails in the middle of a record ends the dialogue.
            if (i == trace.size() && outcome == Kind::PlatformFailure) return {};
            if (!nextIs(QByteArray(1, b), monitor))
                return QStringLiteral("record %1 is not what the file holds, or not at 57600")
                    .arg(record);
        }
        ++sentRecords;
        ++attempts;
        lastAnswer = -1;
        if (i < trace.size() && !trace[i].sent) lastAnswer = quint8(trace[i++].bytes.front());
        if (i < trace.size() && !trace[i].sent) return QStringLiteral("two reads for one record");
        if (lastAnswer == 254) {
            ++accepted;
            if (i != trace.size())
                return QStringLiteral("sent on after the printer said the download is complete");
            break;
        }
        if (lastAnswer == 0) {
            ++accepted;
            ++record;
            attempts = 0;
        } else if (attempts >= 3 && i != trace.size()) {
            return QStringLiteral("record %1 sent more than three times").arg(record);
        }
    }
    if (stats.recordsAcknowledged != accepted || stats.bytesSent != sentRecords * RecordSize)
        return QStringLiteral("statistics say %1 records, %2 bytes; the line saw %3 and %4")
            .arg(stats.recordsAcknowledged)
            .arg(stats.bytesSent)
            .arg(accepted)
            .arg(sentRecords * RecordSize);
    switch (outcome) {
    case Kind::FinishConfirmed:
        if (lastAnswer != 254) return QStringLiteral("confirmed finish without the printer's 254");
        break;
    case Kind::FinishEndOfFile:
        if (record != file.records.size())
            return QStringLiteral("end of file after %1 of %2 records")
                .arg(record)
                .arg(file.records.size());
        break;
    case Kind::TransferFailure:
        if (attempts != 3)
            return QStringLiteral("transfer failure after %1 attempts").arg(attempts);
        break;
    case Kind::PlatformFailure:
        break;
    default:
        return QStringLiteral("records were sent, then error code outcome %1").arg(int(outcome));
    }

    // Progress: " N%" captions from 0 to 100, never going back; bar values
    // within the maximum.
    int previous = 0;
    static const QRegularExpression caption(QStringLiteral("^ (\\d{1,3})%$"));
    for (const QString &c : view.captions) {
        const QRegularExpressionMatch m = caption.match(c);
        const int percent = m.hasMatch() ? m.captured(1).toInt() : -1;
        if (percent < previous || percent > 100)
            return QStringLiteral("progress caption \"%1\"").arg(c);
        previous = percent;
    }
    for (int v : view.values)
        if (v < 0 || v > view.maximum)
            return QStringLiteral("progress value %1 of %2").arg(v).arg(view.maximum);
    return {};
}

} // namespace

QString checkReflash(const std::uint8_t *data, std::size_t size)
{
    InputCursor input(data, size);
    const std::uint8_t setup = input.take();
    const std::uint8_t port = input.take();
    const FirmwareCase &file = firmwareFiles()[(setup >> 1) & 7];
    static const int speeds[] = {9600, 115200, 1200, 57600};
    const serial::LineSettings detected{speeds[(setup >> 5) & 3], (setup & 0x80) ? 2 : 0};

    testing::VirtualRig rig({});
    if (!(port & 1)) plugFakePrinter(rig, 1, input);
    if (port & 2)
        rig.line->failOpen(testing::VirtualRig::device(1),
                           serial::PortError(serial::PortError::Kind::Busy,
                                             testing::VirtualRig::device(1),
                                             QStringLiteral("in use by another program")));
    // What detection hands over; a port number off the map fails as a port.
    detect::Detection found;
    found.port = (port & 4) ? 7 : 1;
    found.device = testing::VirtualRig::device(1);
    found.speed = detected.baud;
    found.handshake = static_cast<serial::Handshake>(detected.handshaking);
    found.biosMonitor = setup & 1;
    // Whatever an earlier exchange left on the port object, the reflash
    // starts from what detection found.
    rig.comm->setInputLen((setup & 0x10) ? 100 : 0);
    QList<Traced> trace;
    rig.comm->setTracer([&trace](bool sent, const QByteArray &bytes, const serial::MSComm &p) {
        trace.append({sent, bytes, {p.baudRate(), p.Handshaking()}});
    });

    const int freeFd = lowestFreeDescriptor();
    RecordingView view(*rig.comm);
    Reflasher reflasher(rig.session, view);
    const reflash::Outcome result = testing::writeUncheckedFirmware(reflasher, found, file.path);
    const Kind outcome = result.kind;

    const bool isError = outcome == Kind::Error1 || outcome == Kind::Error2 ||
                         outcome == Kind::Error3 || outcome == Kind::Error4;
    if (view.outcomes.size() != 1 || view.outcomes[0] != outcome)
        return QStringLiteral("returned outcome %1, the view heard %2 outcomes")
            .arg(int(outcome))
            .arg(view.outcomes.size());
    if (view.portOpenAtOutcome || rig.comm->PortOpen())
        return QStringLiteral("the port was open at the outcome or after it");
    if (lowestFreeDescriptor() != freeFd) return QStringLiteral("the firmware file was left open");
    if (view.busy != 1) return QStringLiteral("busy state entered %1 times").arg(view.busy);

    QString want;
    switch (outcome) {
    case Kind::Error1:
        want = QStringLiteral("Error code: #0001");
        break;
    case Kind::Error2:
        want = QStringLiteral("Error code: #0002 + ");
        break;
    case Kind::Error3:
        want = QStringLiteral("Error code: #0003");
        break;
    case Kind::Error4:
        want = QStringLiteral("Error code: #0004");
        break;
    case Kind::PlatformFailure:
        if (view.message.isEmpty()) return QStringLiteral("a platform failure without a reason");
        break;
    default:
        if (!view.message.isEmpty()) return QStringLiteral("a message for a finish");
        break;
    }
    if (outcome == Kind::Error2
            ? (view.message.size() != want.size() + 1 || !view.message.startsWith(want))
            : (isError && view.message != want))
        return QStringLiteral("error text \"%1\" for outcome %2")
            .arg(view.message)
            .arg(int(outcome));

    return checkDialogue(trace, file, found.biosMonitor, detected, outcome, view, result);
}

} // namespace zudezir::fuzz
