/*
 * Opens a path for reading only when it names a regular file, through a raw descriptor on Unix and
 * a QFile elsewhere. open() closes any earlier file and clears the last error before it looks at
 * the path; read(), rewind() and size() then work on that one open file until close() or
 * destruction. A refused NotRegularFile result leaves errorString() empty.
 */
#include "firmware/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zudezir::firmware {

RegularFile::~RegularFile()
{
    close();
}

#ifdef Q_OS_UNIX

RegularFile::OpenResult RegularFile::open(const QString &path)
{
    close();
    m_errorString.clear();
    const QByteArray name = QFile::encodeName(path);
    // A path that encodes to nothing is reported as a missing file.
    if (name.isEmpty()) {
        m_errorString = qt_error_string(ENOENT);
        return OpenResult::CannotOpen;
    }

    // Look before opening, so that FIFOs and devices are never opened at all.
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) != 0) {
        m_errorString = qt_error_string(errno);
        return OpenResult::CannotOpen;
    }
    if (!S_ISREG(st.st_mode)) return OpenResult::NotRegularFile;

    // The path may have been replaced in between; O_NONBLOCK keeps even that
    // case from hanging, and the second look refuses it.
    int fd;
    // An open interrupted by a signal is retried.
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_errorString = qt_error_string(errno);
        return OpenResult::CannotOpen;
    }
    // fstat looks at the object actually opened, so a path swapped after stat() is caught; a
    // failing fstat is reported the same way and also leaves no error text.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenResult::NotRegularFile;
    }
    m_fd = fd;
    return OpenResult::Opened;
}

bool RegularFile::isOpen() const
{
    return m_fd >= 0;
}

void RegularFile::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

qint64 RegularFile::read(char *data, qint64 maxSize)
{
    if (m_fd < 0) return -1;
    qint64 done = 0;
    // Short reads are repeated until maxSize bytes are in or end of file (n == 0) is reached;
    // EINTR is retried. A maxSize of 0 returns 0.
    while (done < maxSize) {
        const ssize_t n = ::read(m_fd, data + done, static_cast<size_t>(maxSize - done));
        if (n > 0) {
            done += n;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            m_errorString = qt_error_string(errno);
            return -1;
        }
    }
    return done;
}

bool RegularFile::rewind()
{
    if (m_fd < 0) return false;
    // lseek returns the new offset, so 0 means the seek worked.
    if (::lseek(m_fd, 0, SEEK_SET) == 0) return true;
    m_errorString = qt_error_string(errno);
    return false;
}

qint64 RegularFile::size() const
{
    struct stat st
    {
    };
    // Taken from the open descriptor, so it is the opened file's size even if the path now names
    // another file.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
    return static_cast<qint64>(st.st_size);
}

#else

RegularFile::OpenResult RegularFile::open(const QString &path)
{
    close();
    m_errorString.clear();
    const QFileInfo info(path);
    if (!info.exists()) {
        m_errorString = QStringLiteral("No such file or directory");
        return OpenResult::CannotOpen;
    }
    // Here the type is only checked before opening; nothing looks again afterwards.
    if (!info.isFile()) return OpenResult::NotRegularFile;
    m_file = new QFile(path);
    if (!m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_errorString = m_file->errorString();
        // On failure the QFile is dropped so that isOpen() stays false.
        delete m_file;
        m_file = nullptr;
        return OpenResult::CannotOpen;
    }
    return OpenResult::Opened;
}

bool RegularFile::isOpen() const
{
    return m_file != nullptr;
}

void RegularFile::close()
{
    // Deleting the QFile closes it; with nothing open this deletes a null pointer, which does
    // nothing.
    delete m_file;
    m_file = nullptr;
}

qint64 RegularFile::read(char *data, qint64 maxSize)
{
    if (!m_file) return -1;
    qint64 done = 0;
    while (done < maxSize) {
        const qint64 n = m_file->read(data + done, maxSize - done);
        if (n < 0) {
            m_errorString = m_file->errorString();
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

bool RegularFile::rewind()
{
    if (!m_file) return false;
    if (m_file->seek(0)) return true;
    m_errorString = m_file->errorString();
    return false;
}

qint64 RegularFile::size() const
{
    return m_file ? m_file->size() : -1;
}

#endif

} // namespace zudezir::firmware
