/*
 * Sets the command characters and the program directory, taken from the current working directory.
 */
#include "shell/SubMain.h"

#include <QDir>

namespace zudezir {

void SubMain::initialise()
{
    ESC = QByteArray(1, '\x1b');
    GS = QByteArray(1, '\x1d');
    CAN = QByteArray(1, '\x18');
    programDirectory = QDir::toNativeSeparators(QDir::currentPath());
    programDirectory += QDir::separator();
}

} // namespace zudezir
