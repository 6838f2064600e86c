// Small helpers shared by the fuzz entry functions.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

namespace zudezir::fuzz {

// One scratch folder for the whole process, removed at exit.
inline QString scratchPath(const QString &name)
{
    static QTemporaryDir dir;
    return dir.path() + QLatin1Char('/') + name;
}

inline bool writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size() && file.flush();
}

inline QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The lowest free file descriptor. Equal before and after a call means the
// call left no file open (it cannot tell which, but that is for a debugger).
inline int lowestFreeDescriptor()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd;
}

// Takes bytes off the front of the input, then zeros once it is used up.
class InputCursor
{
public:
    InputCursor(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t take() { return atEnd() ? 0 : m_data[m_pos++]; }
    QByteArray take(std::size_t n)
    {
        n = std::min(n, m_size - std::min(m_pos, m_size));
        QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), static_cast<qsizetype>(n));
        m_pos += n;
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace zudezir::fuzz
