#include "serial/AnsiText.h"

namespace zudezir::serial {

namespace {

// 0x80 to 0x9F; every other byte is the Unicode character of its number.
constexpr char16_t High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QChar ansiChar(quint8 byte)
{
    if (byte >= 0x80 && byte <= 0x9F) return QChar(High[byte - 0x80]);
    return QChar(char16_t(byte));
}

QString fromAnsi(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes)
        text += ansiChar(static_cast<quint8>(c));
    return text;
}

} // namespace zudezir::serial
