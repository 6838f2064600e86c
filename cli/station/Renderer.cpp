/*
 * Writes the station's rows in one of two ways. A live block is redrawn in place with the ANSI
 * cursor-up and clear-to-end-of-line codes. Plain lines are printed only when a row's change key
 * differs from the one last printed for that row. Both ways pad columns to the widest label and
 * stable name, and finish() ends with the summary lines.
 */
#include "Renderer.h"

#include <algorithm>

namespace zudezir::station {

namespace {

int labelWidth(const QList<PortRow> &rows)
{
    qsizetype width = 0;
    for (const PortRow &row : rows)
        width = std::max(width, row.label.size());
    return int(width);
}

int nameWidth(const QList<PortRow> &rows)
{
    qsizetype width = 0;
    for (const PortRow &row : rows)
        width = std::max(width, row.stableName.size());
    return int(width);
}

} // namespace

// Kept at 20 or more, so truncating each line to columns-1 still leaves text.
Renderer::Renderer(QTextStream &out, bool live, int columns)
    : m_out(out), m_live(live), m_columns(std::max(columns, 20))
{}

void Renderer::rowChanged(const QList<PortRow> &rows, qsizetype index)
{
    if (m_live) {
        redraw(rows);
        return;
    }
    const PortRow &row = rows.at(index);
    const QString key = row.changeKey();
    if (m_lastKey.value(index) == key) return;
    m_lastKey.insert(index, key);
    // Widths come from all rows at each call, so a plain line lines up with the rows as they are
    // now.
    m_out << row.line(labelWidth(rows), nameWidth(rows)) << '\n';
    // The running count, each time it changes.
    if (const QString count = countText(countRows(rows)); count != m_lastCount) {
        m_lastCount = count;
        m_out << count << '\n';
    }
    m_out.flush();
}

void Renderer::redraw(const QList<PortRow> &rows)
{
    if (!m_live) return;
    // Moves the cursor up over the block the last redraw left. For example, 4 rows plus the count
    // line make 5 lines.
    if (m_drawn > 0) m_out << "\x1b[" << m_drawn << 'A';
    const int labels = labelWidth(rows);
    const int names = nameWidth(rows);
    for (const PortRow &row : rows)
        m_out << '\r' << row.line(labels, names).left(m_columns - 1) << "\x1b[K\n";
    // The running count under the rows.
    m_out << '\r' << countText(countRows(rows)).left(m_columns - 1) << "\x1b[K\n";
    m_drawn = int(rows.size()) + 1;
    m_out.flush();
}

void Renderer::finish(const QList<PortRow> &rows)
{
    if (m_live) {
        redraw(rows);
    } else {
        // Goes through rowChanged, so only rows whose last state was never printed get a line.
        for (qsizetype i = 0; i < rows.size(); ++i)
            rowChanged(rows, i);
    }
    m_out << '\n';
    for (const QString &line : summaryLines(rows))
        m_out << line << '\n';
    m_out.flush();
}

} // namespace zudezir::station
