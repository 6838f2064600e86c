// Markup that comes from a firmware file's header goes onto a page that the
// wizard lays out. Qt's text layout recurses once per nested element (a few
// thousand nested tables overflow its stack), so a header value is only
// taken as markup while it is of a size and depth that an honest header has.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace zudezir::firmware {

// Deeper or longer markup in a header value is shown as text.
inline constexpr int MaxValueDepth = 32;
inline constexpr qsizetype MaxValueLength = 4096;

// The deepest nesting of elements in an HTML fragment, counted the way that
// never says less than a browser builds: every start tag of an element that
// has content opens a level (also inside comments and attribute values), an
// end tag closes only an element it names that is open. Void elements (BR,
// IMG, ...) open nothing.
int markupDepth(QByteArrayView html);

// bytes with &, <, > and " written as entities: shown as they stand.
QByteArray escapedMarkup(QByteArrayView bytes);

// A header value as the page takes it: unchanged (markup acts as markup)
// while it is within MaxValueDepth and MaxValueLength, otherwise escaped.
QByteArray pageValue(QByteArrayView value);

} // namespace zudezir::firmware
