// How GoogleTest shows Qt's strings in a failing assertion: as the text
// they hold, not as the bytes of the object. Included into every test
// (see zudezir_add_test), so that no test can forget it.
#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// In the namespace of the types (Qt's are global), where GoogleTest looks.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\')
            *os << '\\' << char(u);
        else if (u >= 0x20 && u < 0x7f)
            *os << char(u);
        else if (u == '\n')
            *os << "\\n";
        else if (u == '\r')
            *os << "\\r";
        else if (u == '\t')
            *os << "\\t";
        else
            *os << (u < 0x100 ? "\\x" : "\\u")
                << QString::number(u, 16).rightJustified(u < 0x100 ? 2 : 4, u'0').toStdString();
    }
    *os << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"';
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\')
            *os << '\\' << char(b);
        else if (b >= 0x20 && b < 0x7f)
            *os << char(b);
        else
            *os << "\\x" << QByteArray::number(b, 16).rightJustified(2, '0').toStdString();
    }
    *os << '"';
}
