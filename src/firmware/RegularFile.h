// Read access to a file that must be a plain file on disk.
#pragma once

#include <QString>
#include <QtGlobal>

QT_FORWARD_DECLARE_CLASS(QFile)

namespace zudezir::firmware {

// Opens only regular files. A path that names a folder, a device or a FIFO is
// refused before anything is opened: opening a FIFO would block until some
// writer turns up, and opening a serial device can toggle its modem lines.
class RegularFile
{
    Q_DISABLE_COPY_MOVE(RegularFile)

public:
    enum class OpenResult { Opened, CannotOpen, NotRegularFile };

    RegularFile() = default;
    ~RegularFile();

    OpenResult open(const QString &path);
    bool isOpen() const;
    void close();

    // Reads up to maxSize bytes; fewer only at the end of the file.
    // Returns -1 on a read error (see errorString()).
    qint64 read(char *data, qint64 maxSize);

    // Goes back to the start of the open file; false on failure.
    bool rewind();

    // The size of the open file, or -1.
    qint64 size() const;

    // The platform's reason for the last failure of open() or read().
    QString errorString() const { return m_errorString; }

private:
#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    QFile *m_file = nullptr;
#endif
    QString m_errorString;
};

} // namespace zudezir::firmware
