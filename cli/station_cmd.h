// `zudezir-cli flash FILE --all` and `zudezir-cli station FILE`: every
// printer on the bench, one child zudezir-cli per port (cli/station).
#pragma once

#include <QStringList>

// flash FILE --all [--ports LIST] [--json] (args without the command name,
// --all among them): one update per port, all at once, then the summary.
int runFlashAll(const QStringList &args);
// station FILE [--ports LIST] [--json]: updates every printer that appears,
// until a signal.
int runStation(const QStringList &args);
