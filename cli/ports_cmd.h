// `zudezir-cli ports`: what each port of the map is, and with --all every
// serial device of the machine with the ZUDEZIR_PORTS line that maps them by
// names that survive a replug.
#pragma once

#include "serial/PortInfo.h"
#include "serial/PortMap.h"

#include <QStringList>
#include <QTextStream>

namespace zudezir::cli {

void listPorts(QTextStream &out, const serial::PortMap &map, const serial::SystemPaths &paths);
void listAllPorts(QTextStream &out, const serial::PortMap &map, const serial::SystemPaths &paths);
// The command line: ports [--all].
int runPorts(const QStringList &args);

} // namespace zudezir::cli
