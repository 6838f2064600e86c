// Text that comes from outside (firmware headers, printers, file and device
// names) reaches a terminal. Control characters in it must be seen, not
// obeyed: ESC "[2J" would clear the screen.
#pragma once

#include <QByteArray>
#include <QString>

namespace zudezir::history {

// text with every control character (C0, DEL, C1) written as \xNN and
// other invisible format characters (bidirectional overrides, zero-width
// marks) as \uNNNN.
QString visible(const QString &text);

// 8-bit text as a file stores it: UTF-8 when it is valid UTF-8, else one
// character per byte (Latin-1), then as visible().
QString visible(const QByteArray &bytes);

} // namespace zudezir::history
