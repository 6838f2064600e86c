// The one QCoreApplication a test program needs for Qt's event loop and
// process classes, made on first use and kept to the end of the program.
#pragma once

#include <QCoreApplication>

namespace zudezir::testing {

inline QCoreApplication &coreApplication()
{
    if (QCoreApplication *existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "zudezir-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

} // namespace zudezir::testing
