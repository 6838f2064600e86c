// What the tool needs to know of the terminal it writes to: whether there is
// one, and how wide it is, so that a redrawn line never wraps.
#pragma once

namespace zudezir::cli {

enum class Stream { Output, Error };

bool isTerminal(Stream stream);
// The window's own width, else COLUMNS, else 80.
int terminalColumns(Stream stream);

} // namespace zudezir::cli
