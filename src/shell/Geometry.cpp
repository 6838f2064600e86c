#include "shell/Geometry.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zudezir::shell {

int screenDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return dpi > 0 ? static_cast<int>(std::lround(dpi)) : 96;
}

int twips(int value)
{
    return static_cast<int>(std::lround(value * screenDpi() / 1440.0));
}

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

const ControlGeometry *findGeometry(std::span<const ControlGeometry> table, const char *name)
{
    for (const ControlGeometry &g : table)
        if (std::strcmp(g.name, name) == 0) return &g;
    return nullptr;
}

void growToFit(QWidget *w)
{
    // The desktop's fonts are wider than the ones the layout was drawn
    // with: a caption that would be clipped gets the width it needs, as far
    // as its container allows. Places and heights stay as drawn.
    const bool captioned = qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) ||
                           qobject_cast<QComboBox *>(w);
    if (!captioned || !w->parentWidget()) return;
    const int wanted = w->sizeHint().width();
    if (wanted <= w->width()) return;
    const int room = w->parentWidget()->width() - w->x() - 2;
    if (room > w->width()) w->resize(std::min(wanted, room), w->height());
}

void applyGeometry(QWidget *root, std::span<const ControlGeometry> table)
{
    std::vector<std::pair<int, QWidget *>> order;
    for (const ControlGeometry &g : table) {
        QWidget *w = root->findChild<QWidget *>(QString::fromLatin1(g.name));
        if (!w) continue;
        w->setGeometry(twipsRect(g.left, g.top, g.width, g.height));
        growToFit(w);
        // A frame has a place in the tab column but never takes the focus
        // itself: only what it holds does.
        if (g.tab >= 0 && w->focusPolicy() != Qt::NoFocus)
            order.emplace_back(g.tab, w);
        else
            w->setFocusPolicy(Qt::NoFocus);
    }
    std::sort(order.begin(), order.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1].second, order[i].second);
}

} // namespace zudezir::shell
