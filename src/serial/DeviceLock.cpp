#include "serial/DeviceLock.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace zudezir::serial {

#ifdef Q_OS_UNIX

namespace {

// Where every process on the system looks: the system's lock folder first,
// so that users and root meet there; the user's runtime folder, then /tmp,
// where it is missing or closed to us.
QList<QByteArray> lockFolders()
{
    QList<QByteArray> folders = {"/run/lock", "/var/lock"};
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        folders << QByteArray(runtime);
    folders << "/tmp";
    return folders;
}

// Opens the lock file, creating it when missing. It is never removed: a
// process waiting on the old file while a new one is made would hold a lock
// nobody else sees. A lock needs no write access, so a file made by another
// user serves as well; a link in its place is not followed.
int openLockFile(const QByteArray &folder, const QByteArray &name)
{
    struct stat st = {};
    if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    const QByteArray path = folder + '/' + name;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != ENOENT) {
            if (fd < 0) return -1;
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                return -1;
            }
            return fd;
        }
        fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Readable by every user whatever the umask, so that all can lock it.
            ::fchmod(fd, 0644);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

} // namespace

QByteArray DeviceLock::lockName(unsigned long long device)
{
    return "zudezir-dev-" + QByteArray::number(major(dev_t(device))) + '-' +
           QByteArray::number(minor(dev_t(device))) + ".lock";
}

DeviceLock::Result DeviceLock::acquire(const QString &path)
{
    release();
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return Result::NotADevice;
    const QByteArray name = lockName(st.st_rdev);
    for (const QByteArray &folder : lockFolders()) {
        const int fd = openLockFile(folder, name);
        if (fd < 0) continue;
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            m_fd = fd;
            m_device = st.st_rdev;
            return Result::Locked;
        }
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Result::Busy;
    }
    return Result::Unavailable;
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

QByteArray DeviceLock::lockName(unsigned long long)
{
    return {};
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
