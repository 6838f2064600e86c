// The station's rows on standard output. On a terminal one live line per
// port and the running count under them, redrawn in place (the cursor moved
// up over them, each line cleared to its end); elsewhere (a pipe, a log
// file) one plain line each time a port's state changes, the transfer in
// steps of a tenth, and the count each time it changes. Then the summary.
#pragma once

#include "Rows.h"

#include <QHash>
#include <QTextStream>

namespace zudezir::station {

class Renderer
{
public:
    // columns: the terminal's width (live only): a line that fills the
    // last column wraps, and the cursor movements would then miss it.
    Renderer(QTextStream &out, bool live, int columns = 80);

    // Row `index` of rows changed.
    void rowChanged(const QList<PortRow> &rows, qsizetype index);
    // Live: draws every row again (the first time, below what is there).
    void redraw(const QList<PortRow> &rows);
    // The last state of every row, then the summary table and the count.
    void finish(const QList<PortRow> &rows);

    bool live() const { return m_live; }

private:
    QTextStream &m_out;
    bool m_live;
    int m_columns;
    int m_drawn = 0; // live lines on the screen, the cursor below them
    QHash<qsizetype, QString> m_lastKey;
    QString m_lastCount;
};

} // namespace zudezir::station
