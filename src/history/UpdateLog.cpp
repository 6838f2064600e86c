#include "history/UpdateLog.h"

#include "firmware/FileDescriptor.h"
#include "firmware/FirmwareFile.h"
#include "history/VisibleText.h"
#include "serial/PortInfo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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
    return QLatin1Char('\t') + QLatin1String(key) + QLatin1Char('=') + recordValue(value);
}

QString field(const char *key, qint64 value)
{
    return field(key, value < 0 ? QStringLiteral("?") : QString::number(value));
}

QString notRecorded(const QString &path, const QString &why)
{
    return once(QStringLiteral("cannot write the update record %1: %2; this update is not "
                               "recorded")
                    .arg(path, why));
}

#ifdef Q_OS_UNIX
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// mkdir -p with 0700 for every folder made; the ones already there are left
// as they are. Nothing is made in another user's folder: root with a user's
// HOME would leave folders there that the user cannot use.
QString makeFolders(const QByteArray &folder)
{
    for (qsizetype at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder.at(at) != '/') continue;
        const QByteArray part = folder.left(at);
        struct stat info = {};
        if (::lstat(part.constData(), &info) == 0) continue;
        const QByteArray parent = folder.left(std::max<qsizetype>(part.lastIndexOf('/'), 1));
        if (::stat(parent.constData(), &info) == 0 && info.st_uid != ::geteuid() &&
            info.st_uid != 0)
            return QStringLiteral("the folder %1 belongs to another user")
                .arg(QFile::decodeName(parent));
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return systemError(errno);
    }
    return {};
}

// The folder itself, not what a link there points to, held open so that
// nobody can swap it for another one once it has been looked at. Only the
// user's own folders are written in: with root's rights and a user's HOME,
// the user could otherwise steer root's writes anywhere. A folder of root's
// is trusted as well, as the system's own (a state folder under /var).
QString openFolder(int at, const QByteArray &name, const QString &shown, bool create,
                   firmware::FileDescriptor &folder)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    folder.reset(::openat(at, name.constData(), flags));
    if (folder.get() < 0 && errno == ENOENT && create) {
        if (::mkdirat(at, name.constData(), 0700) != 0 && errno != EEXIST)
            return systemError(errno);
        folder.reset(::openat(at, name.constData(), flags));
    }
    if (folder.get() < 0)
        return errno == ELOOP || errno == ENOTDIR
                   ? QStringLiteral("%1 is a symbolic link or not a folder").arg(shown)
                   : systemError(errno);
    struct stat info = {};
    if (::fstat(folder.get(), &info) != 0) return systemError(errno);
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return QStringLiteral("the folder %1 belongs to another user").arg(shown);
    return {};
}
#endif

} // namespace

QString defaultLogPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // Relative values are invalid and are ignored, as the base directory
    // rules ask.
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        // QDir::homePath() gives the root folder when HOME is unset.
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || QDir::isRelativePath(home)) return {};
        state = home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/zudezir/updates.log");
}

QString recordValue(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return visible(escaped);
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
    if (!r.stableName.isEmpty()) line += field("stable", r.stableName);
    if (!r.digest.isEmpty()) line += field("digest", r.digest);
    return line;
}

QString appendRecord(const UpdateRecord &record, const QString &path)
{
    if (path.isEmpty())
        return once(QStringLiteral("no place for the update record: neither XDG_STATE_HOME nor "
                                   "HOME is set; this update is not recorded"));
    QByteArray line = (formatRecord(record) + QLatin1Char('\n')).toUtf8();
    const QFileInfo place(QDir::cleanPath(QDir(path).absolutePath()));
    const QString folderPath = place.absolutePath();
#ifdef Q_OS_UNIX
    // The state folder ($XDG_STATE_HOME) and ours in it are opened one by
    // one without following links; the log is then opened in ours.
    const QFileInfo folderInfo(folderPath);
    const QByteArray base = QFile::encodeName(folderInfo.absolutePath());
    if (const QString why = makeFolders(base); !why.isEmpty())
        return once(QStringLiteral("cannot make the folder %1 for the update record %2: %3; "
                                   "this update is not recorded")
                        .arg(folderInfo.absolutePath(), path, why));
    firmware::FileDescriptor stateFolder;
    if (QString why = openFolder(AT_FDCWD, base, folderInfo.absolutePath(), false, stateFolder);
        !why.isEmpty())
        return notRecorded(path, why);
    firmware::FileDescriptor folder;
    if (QString why = openFolder(stateFolder.get(), QFile::encodeName(folderInfo.fileName()),
                                 folderPath, true, folder);
        !why.isEmpty())
        return notRecorded(path, why);

    // Non-blocking: a FIFO without a reader fails at once instead of holding
    // the update; anything but a plain file of the user's own is refused
    // before a byte is written.
    firmware::FileDescriptor log(::openat(
        folder.get(), QFile::encodeName(place.fileName()).constData(),
        O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (log.get() < 0)
        return notRecorded(path, errno == ELOOP ? QStringLiteral("it is a symbolic link")
                                                : systemError(errno));
    struct stat info = {};
    if (::fstat(log.get(), &info) != 0) return notRecorded(path, systemError(errno));
    if (!S_ISREG(info.st_mode)) return notRecorded(path, QStringLiteral("not a regular file"));
    if (info.st_uid != ::geteuid())
        return notRecorded(path, QStringLiteral("it belongs to another user"));
    // A second name of the file elsewhere would be written through as well.
    if (info.st_nlink > 1)
        return notRecorded(path, QStringLiteral("it has more than one name (a hard link)"));
    if ((info.st_mode & 07777) != 0600) ::fchmod(log.get(), 0600);
    // A last line cut short (a full disk, an edit) must not swallow this one
    // (the log is opened for reading as well to look at its last byte).
    char last = '\n';
    if (info.st_size > 0 && ::pread(log.get(), &last, 1, info.st_size - 1) == 1 && last != '\n')
        line.prepend('\n');

    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(log.get(), line.constData() + done, size_t(line.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return notRecorded(path, systemError(n < 0 ? errno : EIO));
        }
    }
    return {};
#else
    if (!QDir().mkpath(folderPath))
        return once(QStringLiteral("cannot make the folder %1 for the update record %2; "
                                   "this update is not recorded")
                        .arg(folderPath, path));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size())
        return notRecorded(path, file.errorString());
    return {};
#endif
}

namespace {

// The columns of the CSV, in the order of the record's fields; the first
// field of a line is its time, without a key.
const char *const CsvColumns[] = {"started", "port",    "speed", "printer", "file",
                                  "size",    "records", "sent",  "outcome", "status",
                                  "seconds", "stable",  "digest"};

QString csvCell(QString value)
{
    // A spreadsheet runs a cell that starts like a formula; a printer's
    // identification or a file name must not get to do that.
    if (!value.isEmpty() && value != QLatin1String("-") &&
        QStringLiteral("=+-@").contains(value.front()))
        value.prepend(QLatin1Char('\''));
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
    for (const QChar c : std::as_const(value))
        quote = quote || special.contains(c);
    if (!quote) return value;
    value.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace

QString csvHeader()
{
    QStringList columns;
    for (const char *column : CsvColumns)
        columns << QLatin1String(column);
    return columns.join(QLatin1Char(','));
}

QString csvRow(const QByteArray &logLine)
{
    constexpr qsizetype Count = sizeof CsvColumns / sizeof *CsvColumns;
    QStringList cells(Count);
    const QList<QByteArray> fields = logLine.split('\t');
    // The file is plain text anyone with the account can edit: every value
    // is shown with its invisible characters escaped, whatever it holds.
    cells[0] = visible(fields.value(0));
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const qsizetype equals = fields[i].indexOf('=');
        const QByteArray key = fields[i].left(equals);
        for (qsizetype c = 1; c < Count; ++c)
            if (equals > 0 && key == CsvColumns[c]) cells[c] = visible(fields[i].mid(equals + 1));
    }
    for (QString &cell : cells)
        cell = csvCell(cell);
    return cells.join(QLatin1Char(','));
}

QString contentDigestText(const QByteArray &sha256)
{
    return QString::fromLatin1(sha256.toHex().left(16));
}

UpdateRecord recordBeforeUpdate(const detect::Detection &detection, const QString &file)
{
    UpdateRecord record;
    record.started = QDateTime::currentDateTime();
    record.port = detection.port;
    record.device = detection.device;
    if (!detection.device.isEmpty())
        record.stableName = serial::describePort(detection.device).stableName();
    record.speed = detection.speed > 0 ? QString::number(detection.speed) : QString();
    record.printer = detection.printerName();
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

void recordOutcome(UpdateRecord &record, const reflash::Outcome &outcome, int signal)
{
    const reflash::OutcomeInfo &info = reflash::outcomeInfo(outcome.kind);
    record.recordsSent = outcome.recordsAcknowledged;
    record.outcome = QString::fromLatin1(info.words);
    record.exitStatus = signal > 0 ? info.exitStatus + signal : info.exitStatus;
}

QString recordAfterUpdate(UpdateRecord &record, const reflash::Outcome &outcome)
{
    recordOutcome(record, outcome);
    record.durationMs = record.started.msecsTo(QDateTime::currentDateTime());
    return appendRecord(record);
}

} // namespace zudezir::history
