#include "UncheckedFirmware.h"

#include "firmware/FirmwareFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace zudezir::testing {

firmware::CheckedFirmware takeAsItStands(const QString &path)
{
    firmware::CheckedFirmware taken;
    taken.path = path;
    QFile file(path);
    // Only plain files: a FIFO must not hold the test up here; the reflash
    // refuses it on its own.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return taken;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return taken;
    qint64 offset = 0;
    if (firmware::isFirFile(path)) {
        const firmware::FirmwareHeader header = firmware::parseFirmwareHeader(bytes);
        if (!header.ok()) return taken;
        offset = header.recordsOffset;
    }
    firmware::BlockDigester digester(taken.blockSize);
    digester.add(bytes.constData(), bytes.size());
    taken.size = digester.total();
    taken.recordsOffset = offset;
    // A piece shorter than a record at the end is never sent; a file
    // without one whole record sends one, filled up with zeros.
    taken.recordCount = std::max<qint64>(1, (taken.size - offset) / qint64(firmware::RecordSize));
    taken.digests = digester.finish();
    return taken;
}

reflash::Outcome writeUncheckedFirmware(reflash::Reflasher &reflasher,
                                        const detect::Detection &detection, const QString &path)
{
    return reflasher.writeFirmware(detection, takeAsItStands(path));
}

detect::Detection detectionAt(int port, int speed, bool biosMonitor, const QString &device)
{
    detect::Detection found;
    found.port = port;
    found.device = device.isEmpty() ? QStringLiteral("vcom%1").arg(port) : device;
    found.biosMonitor = biosMonitor;
    found.speed = biosMonitor ? 57600 : speed;
    found.handshake = biosMonitor ? serial::Handshake::None : serial::Handshake::Hardware;
    return found;
}

} // namespace zudezir::testing
