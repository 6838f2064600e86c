// Screen geometry in twips (1/1440 inch): 15 twips are one pixel at 96 dots
// per inch, and the layout scales with the screen's real resolution.
#pragma once

#include <QRect>
#include <QString>
#include <span>

class QWidget;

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

// Pixels per twip times 1440: the screen's logical dots per inch.
int screenDpi();
int twips(int value);
QRect twipsRect(int left, int top, int width, int height);
const ControlGeometry *findGeometry(std::span<const ControlGeometry> table, const char *name);
// Widens a captioned control whose caption would be clipped.
void growToFit(QWidget *w);
// Places every child named in the table and sets the focus order by the
// tab column.
void applyGeometry(QWidget *root, std::span<const ControlGeometry> table);

} // namespace zudezir::shell
