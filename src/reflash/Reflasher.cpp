#include "reflash/Reflasher.h"

#include "firmware/CheckedFirmware.h"
#include "firmware/FirmwareFile.h"
#include "firmware/RegularFile.h"
#include "firmware/Scramble.h"
#include "serial/AnsiText.h"
#include "serial/LineSpeeds.h"
#include "serial/PortError.h"
#include "session/Protocol.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <optional>

namespace zudezir::reflash {

namespace {

constexpr qint64 RecordSize = static_cast<qint64>(firmware::RecordSize);
constexpr quint8 DownloadEcho = 77; // "M"
constexpr quint8 AccessGranted = 3;
constexpr quint8 RecordAccepted = 0;
constexpr quint8 DownloadComplete = 254;
// The third byte of the BIOS entry command (GS "B" 134).
constexpr char BiosEntryArgument = static_cast<char>(134);
constexpr int DownloadSpeed = 57600;
constexpr int AttemptsPerRecord = 3;
// What detection leaves on the port object for the replies that follow.
constexpr int DetectionInputLength = 100;
// The progress bar moves about this many times in a whole transfer.
constexpr double ProgressMoves = 75.0;

constexpr unsigned char AccessBytes[RecordSize] = {94, 145, 39, 196, 11, 232, 115,
                                                   58, 214, 24, 175, 98, 157};

// The firmware file failed under us (gone, unreadable, not a plain file), or
// is no longer what its check saw (changed).
struct FileFailure
{
    QString reason;
    bool changed = false;
};

// One byte of a buffer as a write of its own, without copying it first.
QByteArray oneByte(const char *p)
{
    return QByteArray::fromRawData(p, 1);
}

int firstByte(const QByteArray &reply)
{
    return reply.isEmpty() ? -1 : static_cast<quint8>(reply.at(0));
}

// Whole part of 100 * acknowledged / maximum, in integers so that it is
// exact for any file size. A file too short for one whole record has a
// maximum of 0: its one record, once acknowledged, is the whole file.
qint64 percentOf(qint64 acknowledged, qint64 maximum)
{
    if (maximum <= 0) return acknowledged > 0 ? 100 : 0;
    return 100 * acknowledged / maximum;
}

} // namespace

// The firmware file, handed out record by record from blocks that matched
// its check (see firmware::CheckedReader): one read per block, and nothing
// on the line that the check did not see. Only plain files are opened, so a
// FIFO or a device given as the firmware file cannot block the transfer.
class Reflasher::FirmwareStream
{
public:
    // Empty on success, else a plain reason.
    QString open(const QString &path)
    {
        m_path = path;
        switch (m_file.open(path)) {
        case firmware::RegularFile::OpenResult::Opened:
            return {};
        case firmware::RegularFile::OpenResult::NotRegularFile:
            return QStringLiteral("the firmware file %1 is not a regular file").arg(quoted());
        case firmware::RegularFile::OpenResult::CannotOpen:
            break;
        }
        return QStringLiteral("cannot open the firmware file %1: %2")
            .arg(quoted(), m_file.errorString());
    }
    void close()
    {
        m_reader.reset();
        m_file.close();
    }

    // Compares the whole open file with its check. Throws FileFailure.
    void confirm(const firmware::CheckedFirmware &checked)
    {
        m_checked = checked;
        m_reader.emplace(m_file, m_checked);
        expect(m_reader->confirmWhole());
    }

    const firmware::CheckedFirmware &checked() const { return m_checked; }

    // The next checked record; false after the last one. Throws FileFailure.
    bool next(firmware::Record &record)
    {
        bool got = false;
        expect(m_reader->next(record, &got));
        return got;
    }

    QString quoted() const { return QLatin1Char('"') + m_path + QLatin1Char('"'); }

private:
    void expect(firmware::FirmwareError error) const
    {
        if (error == firmware::FirmwareError::None) return;
        if (error == firmware::FirmwareError::Changed)
            throw FileFailure{Reflasher::fileChangedReason(), true};
        throw readFailure();
    }
    FileFailure readFailure() const
    {
        return FileFailure{QStringLiteral("cannot read the firmware file %1: %2")
                               .arg(quoted(), m_file.errorString())};
    }

    firmware::RegularFile m_file;
    QString m_path;
    firmware::CheckedFirmware m_checked;
    std::optional<firmware::CheckedReader> m_reader;
};

Reflasher::Reflasher(session::Session &session, ReflashView &view)
    : m_comm(session.comm()), m_tempo(session.tempo()), m_view(view)
{}

QString Reflasher::percentCaption(int percent)
{
    // The blank stands where a minus sign would go.
    return (percent < 0 ? QString::number(percent) : QLatin1Char(' ') + QString::number(percent)) +
           QLatin1Char('%');
}

QByteArray Reflasher::accessSequence()
{
    return QByteArray(reinterpret_cast<const char *>(AccessBytes), sizeof AccessBytes);
}

QString Reflasher::fileChangedReason()
{
    return QStringLiteral("the file changed after it was checked: choose it again");
}

void Reflasher::closePortQuietly()
{
    // Used once the outcome is settled: a port that fails while closing has
    // nothing left to change about it.
    try {
        m_comm.setPortOpen(false);
    } catch (const serial::PortError &) {
    }
}

void Reflasher::stopLoopClock()
{
    if (m_loopStartMs >= 0) {
        m_outcome.loopMs = m_tempo.clock().nowMs() - m_loopStartMs;
        m_loopStartMs = -1;
    }
}

Reflasher::Outcome Reflasher::writeFirmware(const detect::Detection &detection,
                                            const firmware::CheckedFirmware &checked)
{
    m_outcome = Outcome();
    m_outcome.recordsChecked = checked.recordCount;
    m_loopStartMs = -1;

    FirmwareStream file;
    Outcome::Kind kind = Outcome::Kind::PlatformFailure;
    try {
        kind = run(detection, checked, file);
    } catch (const serial::PortError &e) {
        // Named like every port failure: a line that drops in the middle of
        // the transfer is as much the port's as one that never opened.
        m_outcome.reason = serial::describePortFailure(m_comm.CommPort(), e);
    } catch (const FileFailure &e) {
        m_outcome.reason = e.reason;
        m_outcome.fileChanged = e.changed;
    } catch (const std::exception &e) {
        m_outcome.reason = QString::fromLocal8Bit(e.what());
    } catch (...) {
        m_outcome.reason = QStringLiteral("unexpected failure");
    }

    // Port and file are closed before the view hears of the outcome; run()
    // closes them in the order each outcome asks for.
    if (kind == Outcome::Kind::PlatformFailure || kind == Outcome::Kind::Interrupted) {
        stopLoopClock();
        file.close();
        closePortQuietly();
    }
    // Checked records went out before the change was found: the printer's
    // firmware is incomplete, as after a refused record.
    if (kind == Outcome::Kind::PlatformFailure && m_outcome.fileChanged &&
        m_outcome.transferStarted()) {
        kind = Outcome::Kind::TransferFailure;
        m_outcome.failingRecord = m_outcome.recordsAcknowledged;
    }
    m_outcome.kind = kind;
    m_view.outcome(m_outcome);
    return m_outcome;
}

Reflasher::Outcome::Kind Reflasher::run(const detect::Detection &detection,
                                        const firmware::CheckedFirmware &checked,
                                        FirmwareStream &file)
{
    using Kind = Outcome::Kind;
    m_view.enterBusy();

    // The firmware file is opened and compared with its check before
    // anything goes to the printer: a file that is gone or no longer what
    // was checked leaves the printer as it was.
    if (const QString why = file.open(checked.path); !why.isEmpty()) throw FileFailure{why};
    file.confirm(checked);
    if (m_view.stopRequested()) return Kind::Interrupted;

    // The port as detection left it after its last exchange with the
    // printer; setting it while closed puts nothing on the line.
    m_comm.setCommPort(detection.port);
    m_comm.setSettings(serial::speedText(detection.speed) + QStringLiteral(",N,8,1"));
    m_comm.setHandshaking(static_cast<int>(detection.handshake));
    m_comm.setInputLen(DetectionInputLength);
    m_comm.setInputMode(serial::MSComm::comInputModeBinary);

    // BIOS entry. Nothing is awaited; the close hands the three bytes to the
    // line before the speed changes.
    if (!detection.biosMonitor) {
        m_comm.setPortOpen(true);
        m_comm.Output(protocol::command(protocol::GS, "B") + BiosEntryArgument);
        m_comm.setPortOpen(false);
    }

    // Download request: the BIOS monitor listens at 57600 without flow control.
    m_comm.setSettings(serial::speedText(DownloadSpeed) + QStringLiteral(",N,8,1"));
    m_comm.setHandshaking(static_cast<int>(serial::Handshake::None));
    m_comm.setPortOpen(true);
    if (!detection.biosMonitor) m_comm.Output(protocol::command(protocol::ESC));
    m_comm.Output(QByteArrayLiteral("M"));

    auto fail = [this, &file](Kind kind, int code, int reply = -1) {
        file.close();
        closePortQuietly();
        m_outcome.errorCode = code;
        m_outcome.unexpectedByte = reply;
        return kind;
    };

    if (!m_tempo.WaitForInput()) return fail(Kind::Error1, 1);
    int reply = firstByte(m_comm.Input());
    if (reply < 0) return fail(Kind::Error1, 1);
    if (reply != DownloadEcho) return fail(Kind::Error2, 2, reply);
    m_outcome.stage = Outcome::Stage::BiosMonitor;
    if (m_view.stopRequested()) return Kind::Interrupted;

    for (const unsigned char &b : AccessBytes)
        m_comm.Output(oneByte(reinterpret_cast<const char *>(&b)));
    if (!m_tempo.WaitForInput()) return fail(Kind::Error3, 3);
    reply = firstByte(m_comm.Input());
    if (reply < 0) return fail(Kind::Error3, 3);
    if (reply != AccessGranted) return fail(Kind::Error4, 4);
    if (m_view.stopRequested()) return Kind::Interrupted;

    return recordLoop(file);
}

Reflasher::Outcome::Kind Reflasher::recordLoop(FirmwareStream &file)
{
    using Kind = Outcome::Kind;
    // The progress counts the whole file, header included, so a .fir file
    // may end a little short of 100%.
    const qint64 length = file.checked().size;
    const int maximum = static_cast<int>(std::min<qint64>(length / RecordSize, INT_MAX));
    m_view.setProgressValue(0);
    m_view.setProgressVisible(true);
    m_view.setProgressMaximum(maximum);
    const auto step =
        static_cast<qint64>(std::floor(double(length) / double(RecordSize) / ProgressMoves));
    qint64 tick = 1;
    qint64 acknowledged = 0;
    int failedAttempts = 0;
    // No attempt of the record on the line has had an answer yet.
    bool unanswered = true;

    m_loopStartMs = m_tempo.clock().nowMs();

    // The first record is sent whatever the file holds; bytes it cannot
    // supply are zeros, as the verification counts them.
    firmware::Record record{};
    if (!file.next(record)) throw FileFailure{fileChangedReason(), true};
    const char *bytes = reinterpret_cast<const char *>(record.data());

    for (;;) {
        bool repeat = false;
        do {
            // Between two records, or before a record's next attempt: never
            // inside one.
            if (m_view.stopRequested()) return Kind::Interrupted;
            m_outcome.stage = Outcome::Stage::RecordsSent;
            for (qint64 i = 0; i < RecordSize; ++i)
                m_comm.Output(oneByte(bytes + i));
            m_outcome.bytesSent += RecordSize;

            repeat = true;
            if (m_tempo.WaitForInput()) {
                const int reply = firstByte(m_comm.Input());
                if (reply >= 0) unanswered = false;
                if (reply == DownloadComplete) {
                    ++m_outcome.recordsAcknowledged;
                    stopLoopClock();
                    closePortQuietly();
                    file.close();
                    return Kind::FinishConfirmed;
                }
                if (reply == RecordAccepted) repeat = false;
            }
            if (repeat && ++failedAttempts >= AttemptsPerRecord) {
                m_outcome.failingRecord = acknowledged;
                m_outcome.recordUnanswered = unanswered;
                stopLoopClock();
                file.close();
                closePortQuietly();
                return Kind::TransferFailure;
            }
        } while (repeat);

        ++acknowledged;
        ++m_outcome.recordsAcknowledged;
        Progress progress;
        progress.percent = static_cast<int>(percentOf(acknowledged, maximum));
        progress.acknowledged = acknowledged;
        progress.total = file.checked().recordCount;
        progress.bytes = m_outcome.bytesSent;
        progress.elapsedMs = m_tempo.clock().nowMs() - m_loopStartMs;
        m_view.progress(progress);
        if (tick * step == acknowledged) {
            m_view.setProgressValue(static_cast<int>(std::min<qint64>(tick * step, INT_MAX)));
            ++tick;
            m_tempo.DoEvents();
        }
        failedAttempts = 0;
        unanswered = true;

        // After the last checked record, whose block was compared to the end
        // of the file; a piece shorter than a record at the end is never
        // sent.
        if (!file.next(record)) break;
    }

    stopLoopClock();
    file.close();
    closePortQuietly();
    return Kind::FinishEndOfFile;
}

} // namespace zudezir::reflash
