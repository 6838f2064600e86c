#include "serial/DeviceLock.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace zudezir::serial {

DeviceLock::DeviceLock() : DeviceLock(systemFolders()) {}

DeviceLock::DeviceLock(QList<LockFolder> folders) : m_folders(std::move(folders)) {}

#ifdef Q_OS_UNIX

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString shown(const QByteArray &path)
{
    return QFile::decodeName(path);
}

// The user's runtime folder counts only when it is theirs alone, as it
// should be: a value handed down by `sudo -E` names someone else's.
bool ownRuntimeFolder(const char *path)
{
    if (!path || path[0] != '/') return false;
    struct stat st = {};
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Opens a lock folder without following a link in its place. -1 with
// `problem` empty: pass it over; with `problem` set: no lock at all.
int openFolder(const LockFolder &folder, QString *problem)
{
    const char *path = folder.path.constData();
    if (folder.kind == LockFolder::Kind::Private && ::mkdir(path, 0700) != 0 && errno != EEXIST) {
        *problem = QStringLiteral("the lock folder %1 cannot be made (%2)")
                       .arg(shown(folder.path), systemText(errno));
        return -1;
    }
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (folder.kind == LockFolder::Kind::Private)
            *problem = QStringLiteral("the lock folder %1 is not a folder of its own (%2)")
                           .arg(shown(folder.path), systemText(errno));
        return -1;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    if (folder.kind == LockFolder::Kind::Shared) {
        // Only the package (root) may have made it, and only those it lets
        // in may write there; anything else was put there by someone else.
        if (st.st_uid == 0 && (st.st_mode & S_IWOTH) == 0) return fd;
        ::close(fd);
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        *problem = QStringLiteral("the lock folder %1 belongs to another user; remove it")
                       .arg(shown(folder.path));
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0700);
    return fd;
}

} // namespace

QList<LockFolder> DeviceLock::systemFolders()
{
    QList<LockFolder> folders = {{"/run/lock/zudezir", LockFolder::Kind::Shared}};
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); ownRuntimeFolder(runtime))
        folders.append({QByteArray(runtime) + "/zudezir", LockFolder::Kind::Private});
    else if (::geteuid() == 0)
        folders.append({"/run/zudezir", LockFolder::Kind::Private});
    else
        folders.append(
            {"/tmp/zudezir-" + QByteArray::number(::geteuid()), LockFolder::Kind::Private});
    return folders;
}

QByteArray DeviceLock::lockName(unsigned long long device)
{
    return "zudezir-dev-" + QByteArray::number(major(dev_t(device))) + '-' +
           QByteArray::number(minor(dev_t(device))) + ".lock";
}

QString DeviceLock::holderOf(int fd)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0) return {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return {};
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has
    // "->" after the number. The device's numbers are in hex.
    const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(static_cast<qulonglong>(st.st_ino));
    // A file of /proc has no size: read to its end, not up to its size.
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->" || fields.at(5) != file) continue;
        bool ok = false;
        const qint64 pid = fields.at(4).toLongLong(&ok);
        if (!ok || pid <= 0) return {};
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        QString name;
        if (comm.open(QIODevice::ReadOnly)) {
            // A process names itself: nothing but plain characters is shown.
            for (const char c : comm.readAll().trimmed())
                name.append(c >= 0x20 && c < 0x7f ? QChar::fromLatin1(c) : QChar(u'?'));
        }
        if (name.isEmpty()) name = QStringLiteral("another program");
        return QStringLiteral("%1 (pid %2)").arg(name).arg(pid);
    }
    return {};
}

DeviceLock::Step DeviceLock::lockIn(int folder, const LockFolder &where, const QByteArray &name,
                                    Result *result)
{
    const bool shared = where.kind == LockFolder::Kind::Shared;
    const QString shownPath = shown(where.path + '/' + name);
    auto unsafe = [&](const QString &problem) {
        m_problem = problem;
        *result = Result::Unsafe;
        return Step::Done;
    };
    auto notPlain = [&] {
        return unsafe(
            QStringLiteral("the lock file %1 is not a plain file; remove it and try again")
                .arg(shownPath));
    };
    int fd = -1;
    struct stat st = {};
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        // Looked at before it is opened: a device node there must not be opened.
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) return notPlain();
            // Never waits: a FIFO put there between the look and the open
            // opens at once and is then found out.
            fd = ::openat(folder, name.constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        } else if (errno == ENOENT) {
            fd = ::openat(folder, name.constData(),
                          O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          shared ? 0660 : 0600);
            if (fd >= 0) {
                struct stat dir = {};
                // Only those who may write the folder may open the file, and
                // the group they share is the folder's. The set-group-ID
                // folder gives it already; a refusal here changes nothing
                // that one would.
                if (shared && ::fstat(folder, &dir) == 0 &&
                    ::fchown(fd, uid_t(-1), dir.st_gid) != 0) {
                }
                ::fchmod(fd, shared ? 0660 : 0600);
            }
        }
        if (fd >= 0) break;
        if (errno == ENOENT || errno == EEXIST) continue; // gone or made meanwhile
        if (errno == ELOOP || errno == ENXIO) return notPlain();
        // A user who may open this device (a terminal of their own) but not
        // write the shared folder locks in their own.
        if (shared && (errno == EACCES || errno == EPERM || errno == EROFS))
            return Step::NextFolder;
        return unsafe(QStringLiteral("the lock file %1 cannot be opened (%2)")
                          .arg(shownPath, systemText(errno)));
    }
    if (fd < 0) return unsafe(QStringLiteral("the lock file %1 keeps changing").arg(shownPath));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notPlain();
    }
    // A lock file that everybody may open, anybody may hold.
    if ((st.st_mode & S_IRWXO) != 0 && ::fchmod(fd, st.st_mode & 0660) != 0) {
        ::close(fd);
        return unsafe(
            QStringLiteral("the lock file %1 is open to every user; remove it").arg(shownPath));
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_fd = fd;
        *result = Result::Locked;
        return Step::Done;
    }
    const int error = errno;
    if (error == EWOULDBLOCK) {
        m_holder = holderOf(fd);
        ::close(fd);
        *result = Result::Busy;
        return Step::Done;
    }
    ::close(fd);
    return unsafe(
        QStringLiteral("the lock file %1 cannot be locked (%2)").arg(shownPath, systemText(error)));
}

DeviceLock::Result DeviceLock::acquire(const QString &path)
{
    release();
    m_holder.clear();
    m_problem.clear();
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return Result::NotADevice;
    const QByteArray name = lockName(st.st_rdev);
    for (const LockFolder &where : std::as_const(m_folders)) {
        QString problem;
        const int folder = openFolder(where, &problem);
        if (folder < 0) {
            if (problem.isEmpty()) continue;
            m_problem = problem;
            return Result::Unsafe;
        }
        Result result = Result::Unsafe;
        const Step step = lockIn(folder, where, name, &result);
        ::close(folder);
        if (step == Step::NextFolder) continue;
        if (result == Result::Locked) m_device = st.st_rdev;
        return result;
    }
    m_problem = QStringLiteral("no folder for its lock can be used");
    return Result::Unsafe;
}

bool DeviceLock::holds(int fd) const
{
    struct stat st = {};
    return m_fd >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
           static_cast<unsigned long long>(st.st_rdev) == m_device;
}

void DeviceLock::release()
{
    if (m_fd < 0) return;
    ::close(m_fd); // and with it the lock
    m_fd = -1;
    m_device = 0;
}

#else

QList<LockFolder> DeviceLock::systemFolders()
{
    return {};
}

QByteArray DeviceLock::lockName(unsigned long long)
{
    return {};
}

QString DeviceLock::holderOf(int)
{
    return {};
}

DeviceLock::Step DeviceLock::lockIn(int, const LockFolder &, const QByteArray &, Result *result)
{
    *result = Result::Unavailable;
    return Step::Done;
}

DeviceLock::Result DeviceLock::acquire(const QString &)
{
    return Result::Unavailable;
}

bool DeviceLock::holds(int) const
{
    return false;
}

void DeviceLock::release() {}

#endif

} // namespace zudezir::serial
