// A POSIX descriptor owned by one scope: closed when it goes out of it, so
// that no early return of a careful open-check-write sequence leaks one.
#pragma once

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <unistd.h>

namespace zudezir::firmware {

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(-1); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace zudezir::firmware
#endif
