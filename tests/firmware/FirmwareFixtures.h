// Firmware files for the tests, built by the writer code or, where the test
// must not trust it, by the one-record-at-a-time reference primitives.
#pragma once

#include "firmware/FirmwareFile.h"
#include "firmware/FirmwareWriter.h"
#include "firmware/Scramble.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fixtures {

using namespace zudezir::firmware;

// Payload that differs from record to record (and from seed to seed).
inline QByteArray payloadBytes(int records, unsigned seed = 1)
{
    QByteArray payload(records * int(PayloadSize), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (char &c : payload) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 23);
    }
    return payload;
}

// Valid stored records, by the writer code.
inline QByteArray validRecords(int records, unsigned seed = 1)
{
    return scrambledRecords(payloadBytes(records, seed));
}

// Valid stored records, by the reference register advanced step by step.
inline QByteArray referenceRecords(const QByteArray &payload)
{
    QByteArray out;
    KeyRegister key;
    for (qsizetype at = 0; at < payload.size(); at += qsizetype(PayloadSize)) {
        const auto n = std::size_t(qMin<qsizetype>(qsizetype(PayloadSize), payload.size() - at));
        const Record plain =
            makePlainRecord(reinterpret_cast<const std::uint8_t *>(payload.constData() + at), n);
        const Record stored = scramble(plain, key);
        out.append(reinterpret_cast<const char *>(stored.data()), qsizetype(RecordSize));
        key.advanceRecord();
    }
    return out;
}

// A header as the firmware tools write it: ten lines ended by CR LF.
inline QByteArray standardHeader()
{
    return "Firmware Name:Zizuz X1\r\n"
           "Firmware Revision:2.07\r\n"
           "Release date:12/03/2004\r\n"
           "Firmware compatibility:X1 and X1 Plus\r\n"
           "Comments:Faster cutter\r\n"
           "six\r\nseven\r\neight\r\nnine\r\nten\r\n";
}

// Writes bytes to name inside dir and returns the full path.
inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    EXPECT_EQ(file.write(bytes), bytes.size());
    file.close();
    return path;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

} // namespace fixtures
