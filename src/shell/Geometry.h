// Screen geometry in twips (1/1440 inch), 15 twips to one pixel: the layouts
// were drawn on a 96 dots-per-inch screen. Sizes are logical pixels; on a
// denser screen Qt scales the whole window, font included, alike.
#pragma once

#include <QFont>
#include <QLabel>
#include <QRect>
#include <QString>
#include <QWidget>
#include <span>

namespace zudezir::shell {

struct ControlGeometry
{
    const char *name;
    int left;
    int top;
    int width;
    int height;
    int tab; // keyboard focus order, -1 for controls without focus
};

// Logical dots per inch of the layouts: always 96.
int screenDpi();
int twips(int value);
QRect twipsRect(int left, int top, int width, int height);
const ControlGeometry *findGeometry(std::span<const ControlGeometry> table, const char *name);
// Places every child named in the table and sets the focus order by the
// tab column. Returns the controls that take the focus, in that order.
QList<QWidget *> applyGeometry(QWidget *root, std::span<const ControlGeometry> table);

// The screens' font: the one the layouts were measured with, whatever the
// desktop's default. Liberation Sans at 10 pixels has the character widths
// of the small dialog font the captions were fitted to.
constexpr int ScreenFontPixels = 10;
// The smallest size a text that does not fit is shrunk to.
constexpr int SmallestFontPixels = 8;
QFont screenFont();
// Makes screenFont() the application's font and Fusion its style, so the
// screens look alike on every desktop.
void useScreenLook();

// How a text is drawn in a box: at the largest size from the font's own
// down to SmallestFontPixels at which it fits on one line, or else wrapped
// in the box's height; a text that fits at none is shortened in its middle,
// keeping whole the part from keepFrom on (when it holds it).
struct TextFit
{
    QString text;
    QFont font;
    bool wrapped = false;
};
TextFit fitText(const QString &text, const QFont &font, const QSize &box,
                const QString &keepFrom = {});

// A label that draws its text so that it fits its fixed rectangle (see
// fitText), measured again for every text it is given. text() stays the
// whole text; shownText, shownFont and shownWrapped tell what is drawn.
class FittingLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString shownText READ shownText)
    Q_PROPERTY(QFont shownFont READ shownFont)
    Q_PROPERTY(bool shownWrapped READ shownWrapped)
public:
    explicit FittingLabel(const QString &text, QWidget *parent = nullptr);
    // Text from the last occurrence of this marker on is never shortened.
    void setKeptTail(const QString &marker) { m_keepFrom = marker; }

    QString shownText() const { return fit().text; }
    QFont shownFont() const { return fit().font; }
    bool shownWrapped() const { return fit().wrapped; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const TextFit &fit() const;

    QString m_keepFrom;
    mutable TextFit m_fit;
    mutable QString m_fitFor;
    mutable QSize m_fitSize;
    mutable QFont m_fitFont;
};

} // namespace zudezir::shell
