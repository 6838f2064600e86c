#include "reflash/Reflasher.h"

#include "firmware/FirmwareFile.h"
#include "firmware/RegularFile.h"
#include "firmware/Scramble.h"
#include "serial/LineSpeeds.h"
#include "serial/PortError.h"
#include "session/Protocol.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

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

// The firmware file failed under us (gone, unreadable, not a plain file).
struct FileFailure
{
    QString reason;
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

// The firmware file, read front to back through one buffer: a record is
// 13 bytes, and a system call for each would cost more than the record.
// Only plain files are opened, so a FIFO or a device given as the firmware
// file cannot block the transfer.
class Reflasher::FirmwareStream
{
public:
    static constexpr qint64 BufferSize = 64 * 1024;

    FirmwareStream() : m_buffer(static_cast<std::size_t>(BufferSize)) {}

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
    bool isOpen() const { return m_file.isOpen(); }
    void close() { m_file.close(); }
    qint64 size() const { return m_file.size(); }

    // Reads up to n bytes; fewer only at the end of the file. Throws
    // FileFailure when the file cannot be read.
    qint64 read(char *out, qint64 n)
    {
        qint64 done = 0;
        while (done < n) {
            if (m_pos == m_end && !refill()) break;
            const qint64 take = std::min(n - done, m_end - m_pos);
            if (out)
                std::memcpy(out + done, m_buffer.data() + m_pos, static_cast<std::size_t>(take));
            m_pos += take;
            done += take;
        }
        return done;
    }

    // Moves past n bytes; false when the file is shorter.
    bool skip(qint64 n) { return read(nullptr, n) == n; }

    QString quoted() const { return QLatin1Char('"') + m_path + QLatin1Char('"'); }

private:
    bool refill()
    {
        if (m_atEnd) return false;
        const qint64 got = m_file.read(m_buffer.data(), BufferSize);
        if (got < 0)
            throw FileFailure{QStringLiteral("cannot read the firmware file %1: %2")
                                  .arg(quoted(), m_file.errorString())};
        m_pos = 0;
        m_end = got;
        if (got < BufferSize) m_atEnd = true;
        return got > 0;
    }

    firmware::RegularFile m_file;
    QString m_path;
    std::vector<char> m_buffer;
    qint64 m_pos = 0;
    qint64 m_end = 0;
    bool m_atEnd = false;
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

QString Reflasher::errorMessage(Outcome outcome, quint8 reply)
{
    switch (outcome) {
    case Outcome::Error1:
        return QStringLiteral("Error code: #0001");
    case Outcome::Error2:
        // The byte itself, shown as a character.
        return QStringLiteral("Error code: #0002 + ") +
               QChar(QLatin1Char(static_cast<char>(reply)));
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

Reflasher::Outcome Reflasher::writeFirmware(const QString &fileName)
{
    m_stats = {};
    m_transferStarted = false;
    m_loopStartMs = -1;
    m_message.clear();

    FirmwareStream file;
    Outcome outcome = Outcome::PlatformFailure;
    QString reason;
    try {
        outcome = run(fileName, file);
    } catch (const serial::PortError &e) {
        reason = e.reason();
    } catch (const FileFailure &e) {
        reason = e.reason;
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
        break;
    }
    return outcome;
}

Reflasher::Outcome Reflasher::run(const QString &fileName, FirmwareStream &file)
{
    m_view.enterBusy();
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

    auto fail = [this](Outcome outcome, quint8 reply = 0) {
        closePortQuietly();
        m_message = errorMessage(outcome, reply);
        return outcome;
    };

    if (!m_tempo.WaitForInput()) return fail(Outcome::Error1);
    int reply = firstByte(m_comm.Input());
    if (reply < 0) return fail(Outcome::Error1);
    if (reply != DownloadEcho) return fail(Outcome::Error2, static_cast<quint8>(reply));

    for (const unsigned char &b : AccessBytes)
        m_comm.Output(oneByte(reinterpret_cast<const char *>(&b)));
    if (!m_tempo.WaitForInput()) return fail(Outcome::Error3);
    reply = firstByte(m_comm.Input());
    if (reply < 0) return fail(Outcome::Error3);
    if (reply != AccessGranted) return fail(Outcome::Error4);

    // The firmware file, read again from its start: a .fir file's records
    // follow the delimiter that ends its tenth header item.
    if (const QString why = file.open(fileName); !why.isEmpty()) throw FileFailure{why};
    if (firmware::isFirFile(fileName)) {
        const firmware::FirmwareHeader header = firmware::readFirmwareHeader(fileName);
        if (!header.ok())
            throw FileFailure{
                QStringLiteral("the header of the firmware file %1 cannot be read: %2")
                    .arg(file.quoted(), header.reason)};
        if (!file.skip(header.recordsOffset))
            throw FileFailure{QStringLiteral("the firmware file %1 changed while it was read")
                                  .arg(file.quoted())};
    }
    return recordLoop(file);
}

Reflasher::Outcome Reflasher::recordLoop(FirmwareStream &file)
{
    // The progress counts the whole file, header included, so a .fir file
    // may end a little short of 100%.
    const qint64 length = file.size();
    if (length < 0)
        throw FileFailure{
            QStringLiteral("cannot take the length of the firmware file %1").arg(file.quoted())};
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
    char record[RecordSize] = {};
    file.read(record, RecordSize);

    for (;;) {
        bool repeat = false;
        do {
            m_transferStarted = true;
            for (qint64 i = 0; i < RecordSize; ++i)
                m_comm.Output(oneByte(record + i));
            m_stats.bytesSent += RecordSize;

            repeat = true;
            if (m_tempo.WaitForInput()) {
                const int reply = firstByte(m_comm.Input());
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

        // A piece shorter than a record at the end is never sent.
        if (file.read(record, RecordSize) < RecordSize) break;
    }

    stopLoopClock();
    file.close();
    closePortQuietly();
    return Outcome::FinishEndOfFile;
}

} // namespace zudezir::reflash
