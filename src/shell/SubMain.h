// What the screens share: the command characters, the program directory and
// the two flags that detection hands to the reflash.
#pragma once

#include <QByteArray>
#include <QString>

namespace zudezir {

struct SubMain
{
    QByteArray ESC;
    QByteArray GS;
    QByteArray CAN;
    // Working directory plus a separator, appended unconditionally: pages,
    // the settings file and the information page all live there.
    QString programDirectory;
    bool printerFound = false;
    bool biosMonitor = false;

    // Filled when Step 1 loads.
    void initialise();
    QString path(const QString &fileName) const { return programDirectory + fileName; }
};

} // namespace zudezir
