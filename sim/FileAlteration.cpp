/*
 * Carries out a FileAlteration on disk: Overwrite puts the source's bytes into the target's
 * existing file, Rename puts the source file under the target's name, and Delete removes the
 * target. Each failure comes back as text naming the path and the reason from errno or QFile, and
 * success as an empty string.
 */
#include "sim/FileAlteration.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zudezir::sim {

namespace {

QString systemError(const char *what, const QString &path)
{
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Writes the bytes over the file from its start, through the same open file
// (never a new one under the name), and cuts it to their length.
QString overwrite(const QString &target, const QByteArray &bytes)
{
    QFile file(target);
    // Opening with ReadWrite would create a missing file, so without this check an overwrite of a
    // missing target would make a new file.
    if (!file.exists()) return QStringLiteral("cannot open %1: it is not there").arg(target);
    // The resize cuts off the old tail: a 10-byte target overwritten with 4 bytes ends up 4 bytes
    // long.
    if (!file.open(QIODevice::ReadWrite) || file.write(bytes) != bytes.size() ||
        !file.resize(bytes.size()) || !file.flush())
        return QStringLiteral("cannot overwrite %1: %2").arg(target, file.errorString());
    return {};
}

} // namespace

QString applyAlteration(const FileAlteration &alteration)
{
    const QByteArray target = QFile::encodeName(alteration.target);
    switch (alteration.how) {
    case FileAlteration::How::None:
        return {};
    case FileAlteration::How::Overwrite: {
        QFile source(alteration.source);
        if (!source.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read %1: %2")
                .arg(alteration.source, source.errorString());
        return overwrite(alteration.target, source.readAll());
    }
    case FileAlteration::How::Rename:
        if (std::rename(QFile::encodeName(alteration.source).constData(), target.constData()) != 0)
            return systemError("cannot rename over", alteration.target);
        return {};
    case FileAlteration::How::Delete:
        if (std::remove(target.constData()) != 0)
            return systemError("cannot remove", alteration.target);
        return {};
    }
    return {};
}

} // namespace zudezir::sim
