/*
 * Turns the twip layout tables into widget rectangles and tab chains, installs the shared font and
 * style, and shrinks or shortens label text to fit a fixed box. applyGeometry finds each table
 * row's widget by object name, so widgets must be named before it runs, and every size goes
 * through twips at the fixed 96 dots per inch. fitText tries each size from the font's own
 * downward before it shortens anything. FittingLabel keeps that result cached against its text,
 * box and font, so paintEvent and the shown* properties share one measurement.
 */
#include "shell/Geometry.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zudezir::shell {

int screenDpi()
{
    // Not the screen's own figure: with Qt's scaling for dense screens the
    // windows keep their logical size and a fixed figure keeps the layout
    // and the font (in pixels) in step on every machine.
    return 96;
}

int twips(int value)
{
    // Rounded to the nearest pixel, halves away from zero: 1695 twips gives 1695 * 96 / 1440 = 113
    // pixels, and 255 gives 17.
    return static_cast<int>(std::lround(value * screenDpi() / 1440.0));
}

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

const ControlGeometry *findGeometry(std::span<const ControlGeometry> table, const char *name)
{
    // Linear search by exact name; with duplicate names the first row wins, and an absent name
    // gives nullptr.
    for (const ControlGeometry &g : table)
        if (std::strcmp(g.name, name) == 0) return &g;
    return nullptr;
}

QList<QWidget *> applyGeometry(QWidget *root, std::span<const ControlGeometry> table)
{
    std::vector<std::pair<int, QWidget *>> order;
    for (const ControlGeometry &g : table) {
        // findChild searches the whole tree, so a frame's children are found too; their rectangles
        // are relative to their own parent. A row naming no existing child is skipped.
        QWidget *w = root->findChild<QWidget *>(QString::fromLatin1(g.name));
        if (!w) continue;
        w->setGeometry(twipsRect(g.left, g.top, g.width, g.height));
        // A frame has a place in the tab column but never takes the focus
        // itself: only what it holds does.
        if (g.tab >= 0 && w->focusPolicy() != Qt::NoFocus)
            order.emplace_back(g.tab, w);
        else
            w->setFocusPolicy(Qt::NoFocus);
    }
    // Ordered by the tab column alone; rows sharing a tab value come out in no fixed order among
    // themselves.
    std::sort(order.begin(), order.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QWidget *> chain;
    for (const auto &entry : order)
        chain << entry.second;
    // Each pair links one control to the next; a chain of zero or one control sets no order.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    return chain;
}

QFont screenFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(ScreenFontPixels);
    return font;
}

void useScreenLook()
{
    // Debian's fonts-liberation2; fontconfig normally knows it already.
    static const char *const Files[] = {
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    };
    // The static initialiser runs once per process, and the font files are added only when the
    // family is not already known.
    static const bool loaded = [] {
        if (!QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
            for (const char *file : Files)
                QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        return true;
    }();
    (void)loaded;
    // Compared first, so a repeated call leaves the application font and style as they are; if the
    // Fusion style cannot be created, the current style stays.
    if (QApplication::font() != screenFont()) QApplication::setFont(screenFont());
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(fusion);
}

namespace {

QFont withPixels(const QFont &font, int pixels)
{
    QFont sized(font);
    sized.setPixelSize(pixels);
    return sized;
}

bool fits(const QFont &font, const QString &text, const QSize &box, bool wrapped)
{
    const QRect room(QPoint(0, 0), box);
    const QRect need =
        QFontMetrics(font).boundingRect(room, wrapped ? int(Qt::TextWordWrap) : 0, text);
    return need.width() <= box.width() && need.height() <= box.height();
}

} // namespace

TextFit fitText(const QString &text, const QFont &font, const QSize &box, const QString &keepFrom)
{
    // pixelSize() is -1 for a font given in points, so the resolved pixel size is used instead.
    const int own = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    // With a 10-pixel font this tries 10, 9 and 8; one line at 9 pixels is only tried after
    // wrapping at 10 fails. A font already below SmallestFontPixels is tried at its own size only.
    for (int pixels = own; pixels >= std::min(own, SmallestFontPixels); --pixels) {
        const QFont sized = withPixels(font, pixels);
        if (fits(sized, text, box, false)) return {text, sized, false};
        if (fits(sized, text, box, true)) return {text, sized, true};
    }
    // Too long at any size (an identification can be 99 characters): the
    // middle goes, and with a marker the end (port and speed) stays whole.
    const QFont small = withPixels(font, std::min(own, SmallestFontPixels));
    const QFontMetrics metrics(small);
    // The kept tail starts at the last occurrence of the marker; cut > 0 means the marker is
    // present and something precedes it.
    const qsizetype cut = keepFrom.isEmpty() ? -1 : text.lastIndexOf(keepFrom);
    if (cut > 0) {
        const QString tail = text.mid(cut);
        const int room = box.width() - metrics.horizontalAdvance(tail);
        const QString shown = metrics.elidedText(text.left(cut), Qt::ElideMiddle, room) + tail;
        // If the tail alone is wider than the box, room is not positive and the whole text is
        // elided in its middle instead.
        if (room > 0 && fits(small, shown, box, false)) return {shown, small, false};
    }
    return {metrics.elidedText(text, Qt::ElideMiddle, box.width()), small, false};
}

FittingLabel::FittingLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    // What a printer or a file says is shown as it is, never as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
}

const TextFit &FittingLabel::fit() const
{
    const int m = margin();
    const QSize box = contentsRect().adjusted(m, m, -m, -m).size();
    // Measured again only when text, box or font changed since the last call; the mutable cache
    // lets the const getters share it.
    if (m_fitFor != text() || m_fitSize != box || m_fitFont != font()) {
        m_fit = fitText(text(), font(), box, m_keepFrom);
        m_fitFor = text();
        m_fitSize = box;
        m_fitFont = font();
    }
    return m_fit;
}

void FittingLabel::paintEvent(QPaintEvent *)
{
    const TextFit &shown = fit();
    QPainter painter(this);
    drawFrame(&painter);
    const int m = margin();
    const QRect box = contentsRect().adjusted(m, m, -m, -m);
    painter.setFont(shown.font);
    // visualAlignment mirrors left and right for right-to-left layouts before the text is drawn in
    // the margin-reduced box.
    int flags = int(QStyle::visualAlignment(layoutDirection(), alignment()));
    if (shown.wrapped) flags |= Qt::TextWordWrap;
    style()->drawItemText(&painter, box, flags, palette(), isEnabled(), shown.text,
                          foregroundRole());
}

} // namespace zudezir::shell
