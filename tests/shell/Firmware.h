// Small firmware files for screen tests.
#pragma once

#include "firmware/FirmwareWriter.h"

#include <QFile>
#include <QString>

namespace zudezir::testing {

inline QByteArray payload(int records)
{
    QByteArray p;
    for (int i = 0; i < records * 11; ++i)
        p.append(static_cast<char>((i * 7 + 3) & 0xFF));
    return p;
}

// A valid .p32 or .fir (by the path's ending) of `records` records.
inline QString writeFirmware(const QString &path, int records, bool corrupt = false)
{
    QByteArray bytes;
    if (path.endsWith(QLatin1String(".fir"))) {
        firmware::FirHeaderFields fields;
        fields.name = "ZX-200";
        fields.revision = "2.41";
        firmware::buildFirHeader(fields, &bytes);
    }
    QByteArray records_ = firmware::scrambledRecords(payload(records));
    if (corrupt)
        records_[records_.size() / 2] = static_cast<char>(records_[records_.size() / 2] ^ 0x10);
    bytes += records_;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
}

} // namespace zudezir::testing
