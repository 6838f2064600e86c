/*
 * Builds the "FileInfos.html" page bytes from a firmware file's header and writes them into the
 * program directory. writeFileInfosPage joins buildFileInfosPage and fileInfosPagePath, removes
 * any old page, then writes the new one whole, returning an error text or an empty string.
 */
#include "firmware/FileInfos.h"

#include "firmware/FirmwareFile.h"
#include "firmware/PageMarkup.h"

#include <QFile>
#include <QFileInfo>

namespace zudezir::firmware {

QByteArray buildFileInfosPage(const QString &firmwarePath)
{
    QByteArray page;
    page += "<BODY BGPROPERTIES=FIXED BACKGROUND='Rodar2.jpg'  oncontextmenu='return false;'>\r\n";
    page += "<DIV ALIGN='center'><FONT SIZE=+2><B>Firmware infos</B></FONT></DIV><BR>\r\n";

    FirmwareHeader header;
    const bool hasHeader = isFirFile(firmwarePath);
    if (hasHeader) header = readFirmwareHeader(firmwarePath);
    // A header that ended early still shows the items it has. A file that could not be opened, was
    // not a regular file, or failed before its first item gets "Not available!".
    const bool readable = header.error != FirmwareError::CannotOpen &&
                          header.error != FirmwareError::NotRegularFile &&
                          !(header.error == FirmwareError::ReadFailed && header.items.isEmpty());

    if (hasHeader && readable) {
        // Fields past the items actually read come out empty, through fieldValue.
        for (int field = 0; field < HeaderFieldCount; ++field) {
            const std::string_view label = HeaderLabels[static_cast<std::size_t>(field)];
            page += "<B>";
            page += QByteArray(label.data(), static_cast<qsizetype>(label.size()));
            page += "</B> ";
            page += pageValue(header.fieldValue(field));
            page += "<BR>\r\n";
        }
    } else {
        page += "<BR><DIV ALIGN=center><FONT SIZE=+2>Not available!</FONT></DIV>";
    }
    page += "</BODY>";
    return page;
}

QString fileInfosPagePath(const QString &programDir)
{
    if (programDir.isEmpty()) return QString::fromLatin1(FileInfosPageName);
    // "/opt/app/" gives "/opt/app/FileInfos.html", and "/opt/app" gets a '/' added first.
    if (programDir.endsWith(QLatin1Char('/')) || programDir.endsWith(QLatin1Char('\\')))
        return programDir + QLatin1String(FileInfosPageName);
    return programDir + QLatin1Char('/') + QLatin1String(FileInfosPageName);
}

QString writeFileInfosPage(const QString &programDir, const QString &firmwarePath)
{
    const QByteArray page = buildFileInfosPage(firmwarePath);
    const QString path = fileInfosPagePath(programDir);

    // Delete first, so that a shorter page never keeps the tail of a longer
    // one. A page that is not there yet is fine.
    QFile old(path);
    const QFileInfo oldInfo(path);
    // exists() follows links, so a dangling link reports false. isSymLink() lets such a link be
    // removed too.
    if (oldInfo.exists() || oldInfo.isSymLink()) {
        if (!old.remove())
            return QStringLiteral("cannot delete %1: %2").arg(path, old.errorString());
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
    const qint64 written = file.write(page);
    if (written != page.size()) {
        // The reason is taken before close(), which may replace the error state.
        const QString reason = file.errorString();
        file.close();
        return QStringLiteral("cannot write %1: %2").arg(path, reason);
    }
    if (!file.flush()) {
        const QString reason = file.errorString();
        file.close();
        return QStringLiteral("cannot write %1: %2").arg(path, reason);
    }
    file.close();
    // close() can still fail on the last bytes, so the error is checked once more after it.
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

} // namespace zudezir::firmware
