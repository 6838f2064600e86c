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

    // Takes the open file as it stands, as if it had just been checked.
    // Throws FileFailure.
    void takeAsItStands()
    {
        firmware::CheckedFirmware taken;
        const firmware::FirmwareCheck check = firmware::takeForTransfer(m_file, m_path, &taken);
        if (check.error == firmware::FirmwareError::HeaderTruncated)
            throw FileFailure{
                QStringLiteral("the header of the firmware file %1 cannot be read: %2")
                    .arg(quoted(), check.reason)};
        if (!check.ok) throw readFailure();
        confirm(taken);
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
    : m_session(session), m_comm(session.comm()), m_tempo(session.tempo()), m_view(view)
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

QString Reflasher::errorMessage(Outcome outcome, quint8 reply)
{
    switch (outcome) {
    case Outcome::Error1:
        return QStringLiteral("Error code: #0001");
    case Outcome::Error2:
        // The byte itself, shown as a character.
        return QStringLiteral("Error code: #0002 + ") + serial::ansiChar(reply);
    case Outcome::Error3:
        return QStringLiteral("Error code: #0003");
    case Outcome::Error4:
        return QStringLiteral("Error code: #0004");
    default:
        return {};
    }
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
        m_stats.loopMs = m_tempo.clock().nowMs() - m_loopStartMs;
        m_loopStartMs = -1;
    }
}

Reflasher::Outcome Reflasher::writeFirmware(const firmware::CheckedFirmware &firmware)
{
    return reflash(firmware.path, &firmware);
}

Reflasher::Outcome Reflasher::writeFirmware(const QString &fileName)
{
    return reflash(fileName, nullptr);
}

Reflasher::Outcome Reflasher::reflash(const QString &fileName,
                                      const firmware::CheckedFirmware *checked)
{
    m_stats = {};
    m_transferStarted = false;
    m_loopStartMs = -1;
    m_message.clear();

    FirmwareStream file;
    Outcome outcome = Outcome::PlatformFailure;
    QString reason;
    bool fileChanged = false;
    try {
        outcome = run(fileName, checked, file);
    } catch (const serial::PortError &e) {
        // Named like every port failure: a line that drops in the middle of
        // the transfer is as much the port's as one that never opened.
        reason = serial::describePortFailure(m_comm.CommPort(), e);
    } catch (const FileFailure &e) {
        reason = e.reason;
        fileChanged = e.changed;
    } catch (const std::exception &e) {
        reason = QString::fromLocal8Bit(e.what());
    } catch (...) {
        reason = QStringLiteral("unexpected failure");
    }

    // Port and file are closed before the view hears of the outcome; run()
    // closes them in the order each outcome asks for.
    switch (outcome) {
    case Outcome::Error1:
    case Outcome::Error2:
    case Outcome::Error3:
    case Outcome::Error4:
        m_view.showErrorCode(m_message);
        break;
    case Outcome::TransferFailure:
        m_view.transferError();
        break;
    case Outcome::FinishConfirmed:
        m_view.finishConfirmed();
        break;
    case Outcome::FinishEndOfFile:
        m_view.finishEndOfFile();
        break;
    case Outcome::PlatformFailure:
        stopLoopClock();
        file.close();
        closePortQuietly();
        m_view.platformError(reason, m_transferStarted);
        // Checked records went out before the change was found: the
        // printer's firmware is incomplete, as after a refused record.
        if (fileChanged && m_transferStarted) outcome = Outcome::TransferFailure;
        break;
    case Outcome::Interrupted:
        stopLoopClock();
        file.close();
        closePortQuietly();
        m_view.interrupted(m_transferStarted);
        break;
    }
    return outcome;
}

Reflasher::Outcome Reflasher::run(const QString &fileName, const firmware::CheckedFirmware *checked,
                                  FirmwareStream &file)
{
    m_view.enterBusy();

    // The firmware file is opened and compared with its check before
    // anything goes to the printer: a file that is gone or no longer what
    // was checked leaves the printer as it was.
    if (const QString why = file.open(fileName); !why.isEmpty()) throw FileFailure{why};
    if (checked)
        file.confirm(*checked);
    else
        file.takeAsItStands();
    if (m_view.stopRequested()) return Outcome::Interrupted;

    m_comm.setInputMode(serial::MSComm::comInputModeBinary);

    // BIOS entry, on the port as detection left it. Nothing is awaited; the
    // close hands the three bytes to the line before the speed changes.
    if (!m_session.biosMonitor) {
        m_comm.setPortOpen(true);
        m_comm.Output(protocol::command(protocol::GS, "B") + BiosEntryArgument);
        m_comm.setPortOpen(false);
    }

    // Download request: the BIOS monitor listens at 57600 without flow control.
    m_comm.setSettings(serial::speedText(DownloadSpeed) + QStringLiteral(",N,8,1"));
    m_comm.setHandshaking(static_cast<int>(serial::Handshake::None));
    m_comm.setPortOpen(true);
    if (!m_session.biosMonitor) m_comm.Output(protocol::command(protocol::ESC));
    m_comm.Output(QByteArrayLiteral("M"));

    auto fail = [this, &file](Outcome outcome, quint8 reply = 0) {
        file.close();
        closePortQuietly();
        m_message = errorMessage(outcome, reply);
        return outcome;
    };

    if (!m_tempo.WaitForInput()) return fail(Outcome::Error1);
    int reply = firstByte(m_comm.Input());
    if (reply < 0) return fail(Outcome::Error1);
    if (reply != DownloadEcho) return fail(Outcome::Error2, static_cast<quint8>(reply));
    if (m_view.stopRequested()) return Outcome::Interrupted;

    for (const unsigned char &b : AccessBytes)
        m_comm.Output(oneByte(reinterpret_cast<const char *>(&b)));
    if (!m_tempo.WaitForInput()) return fail(Outcome::Error3);
    reply = firstByte(m_comm.Input());
    if (reply < 0) return fail(Outcome::Error3);
    if (reply != AccessGranted) return fail(Outcome::Error4);
    if (m_view.stopRequested()) return Outcome::Interrupted;

    return recordLoop(file);
}

Reflasher::Outcome Reflasher::recordLoop(FirmwareStream &file)
{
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
            if (m_view.stopRequested()) return Outcome::Interrupted;
            m_transferStarted = true;
            for (qint64 i = 0; i < RecordSize; ++i)
                m_comm.Output(oneByte(bytes + i));
            m_stats.bytesSent += RecordSize;

            repeat = true;
            if (m_tempo.WaitForInput()) {
                const int reply = firstByte(m_comm.Input());
                if (reply >= 0) m_stats.recordUnanswered = false;
                if (reply == DownloadComplete) {
                    ++m_stats.records;
                    stopLoopClock();
                    closePortQuietly();
                    file.close();
                    return Outcome::FinishConfirmed;
                }
                if (reply == RecordAccepted) repeat = false;
            }
            if (repeat && ++failedAttempts >= AttemptsPerRecord) {
                stopLoopClock();
                file.close();
                closePortQuietly();
                return Outcome::TransferFailure;
            }
        } while (repeat);

        ++acknowledged;
        ++m_stats.records;
        m_view.setProgress(static_cast<int>(percentOf(acknowledged, maximum)), acknowledged);
        if (tick * step == acknowledged) {
            m_view.setProgressValue(static_cast<int>(std::min<qint64>(tick * step, INT_MAX)));
            ++tick;
            m_tempo.DoEvents();
        }
        failedAttempts = 0;
        m_stats.recordUnanswered = true;

        // After the last checked record, whose block was compared to the end
        // of the file; a piece shorter than a record at the end is never
        // sent.
        if (!file.next(record)) break;
    }

    stopLoopClock();
    file.close();
    closePortQuietly();
    return Outcome::FinishEndOfFile;
}

} // namespace zudezir::reflash
