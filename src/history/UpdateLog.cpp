#include "history/UpdateLog.h"

#include "firmware/FirmwareFile.h"
#include "history/VisibleText.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zudezir::history {

namespace {

std::atomic_bool s_reported{false};

QString once(const QString &why)
{
    if (s_reported.exchange(true)) return {};
    return why;
}

QString field(const char *key, const QString &value)
{
    return QLatin1Char('\t') + QLatin1String(key) + QLatin1Char('=') + visible(value);
}

QString field(const char *key, qint64 value)
{
    return field(key, value < 0 ? QStringLiteral("?") : QString::number(value));
}

} // namespace

QString defaultLogPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // Relative values are invalid and are ignored, as the base directory
    // rules ask.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/zudezir/updates.log");
}

QString formatRecord(const UpdateRecord &r)
{
    const QDateTime started = r.started.isValid() ? r.started : QDateTime::currentDateTime();
    QString line = started.toOffsetFromUtc(started.offsetFromUtc()).toString(Qt::ISODate);
    const QString port =
        r.port > 0 ? QStringLiteral("COM%1 (%2)")
                         .arg(r.port)
                         .arg(r.device.isEmpty() ? QStringLiteral("not mapped") : r.device)
                   : QStringLiteral("-");
    line += field("port", port);
    line += field("speed", r.speed.isEmpty() ? QStringLiteral("-") : r.speed);
    line += field("printer", r.printer.isEmpty() ? QStringLiteral("-") : r.printer);
    line += field("file", r.file);
    line += field("size", r.fileSize);
    line += field("records", r.records);
    line += field("sent", r.recordsSent);
    line += field("outcome", r.outcome);
    line += field("status", r.exitStatus);
    line += field("seconds", QString::number(double(r.durationMs) / 1000.0, 'f', 1));
    return line;
}

QString appendRecord(const UpdateRecord &record, const QString &path)
{
    const QByteArray line = (formatRecord(record) + QLatin1Char('\n')).toUtf8();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return once(QStringLiteral("cannot make the folder %1 for the update record %2; "
                                   "this update is not recorded")
                        .arg(folder, path));
#ifdef Q_OS_UNIX
    // Non-blocking: a FIFO without a reader fails at once instead of holding
    // the update; anything but a plain file is refused before writing.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return once(QStringLiteral("cannot write the update record %1: %2; this update is not "
                                   "recorded")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info = {};
    QString why;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = QStringLiteral("not a regular file");
    } else {
        qsizetype done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
                break;
            }
        }
    }
    ::close(fd);
#else
    QFile file(path);
    QString why;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size())
        why = file.errorString();
#endif
    if (!why.isEmpty())
        return once(
            QStringLiteral("cannot write the update record %1: %2; this update is not recorded")
                .arg(path, why));
    return {};
}

QString identificationFromStatus(const QString &status)
{
    const qsizetype at = status.indexOf(QLatin1String("    found on COM "));
    return at < 0 ? status : status.left(at);
}

UpdateRecord recordBeforeUpdate(const session::Session &session, const QString &detectionStatus,
                                const QString &file)
{
    const serial::MSComm &comm = session.comm();
    UpdateRecord record;
    record.started = QDateTime::currentDateTime();
    record.port = comm.CommPort();
    record.device = comm.deviceName();
    record.speed = comm.Settings().section(QLatin1Char(','), 0, 0);
    record.printer = session.biosMonitor ? QStringLiteral("BIOS monitor")
                                         : identificationFromStatus(detectionStatus);
    const QFileInfo info(file);
    record.file = info.absoluteFilePath();
    record.fileSize = info.exists() ? info.size() : -1;
    if (record.fileSize >= 0) {
        // Counted as the reflash counts them, from where the records start.
        qint64 offset = 0;
        if (firmware::isFirFile(file)) {
            const firmware::FirmwareHeader header = firmware::readFirmwareHeader(file);
            offset = header.ok() ? header.recordsOffset : -1;
        }
        if (offset >= 0 && record.fileSize >= offset)
            record.records = (record.fileSize - offset) / qint64(firmware::RecordSize);
    }
    return record;
}

QString recordAfterUpdate(UpdateRecord &record, reflash::Reflasher::Outcome outcome,
                          const reflash::ReflashStats &stats)
{
    record.recordsSent = stats.records;
    record.outcome = describe(outcome);
    record.exitStatus = exitStatusOf(outcome);
    record.durationMs = record.started.msecsTo(QDateTime::currentDateTime());
    return appendRecord(record);
}

int exitStatusOf(reflash::Reflasher::Outcome outcome)
{
    using Outcome = reflash::Reflasher::Outcome;
    switch (outcome) {
    case Outcome::FinishConfirmed:
        return 0;
    case Outcome::FinishEndOfFile:
        return 10;
    case Outcome::Error1:
        return 11;
    case Outcome::Error2:
        return 12;
    case Outcome::Error3:
        return 13;
    case Outcome::Error4:
        return 14;
    case Outcome::TransferFailure:
        return 15;
    case Outcome::PlatformFailure:
    case Outcome::Interrupted: // the signal's own status, given by the tool
        break;
    }
    return ExitUsage;
}

QString describe(reflash::Reflasher::Outcome outcome)
{
    using Outcome = reflash::Reflasher::Outcome;
    switch (outcome) {
    case Outcome::FinishConfirmed:
        return QStringLiteral("finished, confirmed by the printer");
    case Outcome::FinishEndOfFile:
        return QStringLiteral("finished at the end of the file, without confirmation");
    case Outcome::Error1:
        return QStringLiteral("Error code: #0001");
    case Outcome::Error2:
        return QStringLiteral("Error code: #0002");
    case Outcome::Error3:
        return QStringLiteral("Error code: #0003");
    case Outcome::Error4:
        return QStringLiteral("Error code: #0004");
    case Outcome::TransferFailure:
        return QStringLiteral("transfer failure");
    case Outcome::PlatformFailure:
        return QStringLiteral("port or file failure");
    case Outcome::Interrupted:
        return QStringLiteral("interrupted");
    }
    return {};
}

} // namespace zudezir::history
