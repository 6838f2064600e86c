/*
 * Escapes text for a terminal one code point at a time; byte input is decoded as UTF-8 first, or
 * as Latin-1 when decoding fails.
 */
#include "history/VisibleText.h"

#include <QList>
#include <QStringDecoder>

namespace zudezir::history {

QString visible(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const uint code : text.toUcs4()) {
        const char32_t u = code;
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            shown += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (QChar::category(u) == QChar::Other_Format || u == 0x2028 || u == 0x2029)
            shown += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            shown += QString::fromUcs4(&u, 1);
    }
    return shown;
}

QString visible(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    // One invalid sequence sends the whole input through Latin-1, not just its bad bytes.
    return visible(utf8.hasError() ? QString::fromLatin1(bytes) : decoded);
}

} // namespace zudezir::history
