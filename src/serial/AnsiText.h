// Text from the printer (its identification, the byte of an unexpected
// reply) and the instruction pages are 8-bit text in one and the same
// Windows code page, windows-1252: a byte shows the same character on a
// page, in a status text and in an error message.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace zudezir::serial {

// Decodes windows-1252. The five bytes that code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters of the
// same number, as Windows itself decodes them.
QString fromAnsi(QByteArrayView bytes);

// One byte as its character.
QChar ansiChar(quint8 byte);

} // namespace zudezir::serial
