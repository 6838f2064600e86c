/*
 * Measures how deeply the elements of an HTML fragment nest, escapes markup characters, and
 * chooses between the two for a header value. markupDepth walks the bytes once, keeping a stack of
 * lower-cased names of open elements, and reports the largest stack size it saw; pageValue calls
 * it only after the cheaper length test passes.
 */
#include "firmware/PageMarkup.h"

#include <QList>

#include <algorithm>
#include <array>
#include <string_view>

namespace zudezir::firmware {

namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameChar(char c)
{
    return isLetter(c) || (c >= '0' && c <= '9');
}

bool isVoid(const QByteArray &name)
{
    static constexpr std::array<std::string_view, 16> voids = {
        "area",  "base", "basefont", "br",    "col",    "embed", "hr",  "img",
        "input", "link", "meta",     "param", "source", "track", "wbr", "frame"};
    const std::string_view n(name.constData(), static_cast<std::size_t>(name.size()));
    return std::find(voids.begin(), voids.end(), n) != voids.end();
}

} // namespace

int markupDepth(QByteArrayView html)
{
    QList<QByteArray> open;
    int deepest = 0;
    const qsizetype size = html.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (html[i] != '<') continue;
        const bool closing = i + 1 < size && html[i + 1] == '/';
        qsizetype at = i + (closing ? 2 : 1);
        // A '<' not followed by a letter (as in "<!--", "< " or "<3") starts no tag and opens
        // nothing.
        if (at >= size || !isLetter(html[at])) continue;
        QByteArray name;
        while (at < size && isNameChar(html[at]))
            name.append(html[at++]);
        name = name.toLower();
        // Attributes are not parsed, so scanning resumes right after the name and a '<' inside an
        // attribute value is seen as a tag of its own.
        i = at - 1;
        if (closing) {
            // Closes the innermost open element of that name and everything opened after it: with
            // [div, p, b] open, "</p>" leaves [div]; an end tag naming nothing open changes
            // nothing.
            for (qsizetype k = open.size() - 1; k >= 0; --k) {
                if (open.at(k) == name) {
                    open.resize(k);
                    break;
                }
            }
        } else if (!isVoid(name)) {
            open.append(name);
            deepest = std::max(deepest, int(open.size()));
        }
    }
    return deepest;
}

QByteArray escapedMarkup(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray pageValue(QByteArrayView value)
{
    // Length is tested first, so long input is escaped without being scanned.
    if (value.size() <= MaxValueLength && markupDepth(value) <= MaxValueDepth)
        return value.toByteArray();
    return escapedMarkup(value);
}

} // namespace zudezir::firmware
