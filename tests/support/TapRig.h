// End-to-end tests run the program under test with the line tap
// (sim/LineTap.h): it reports every byte it writes to a terminal, with the
// line settings it was written at, to the simulator started with
// --tap SOCKET. The simulator then never guesses a byte's speed from the
// pty's settings after the fact, which races with the program's close and
// reopen.
#pragma once

#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace zudezir::testing {

inline QString lineTapLibrary(const QString &binDir)
{
    return binDir + QStringLiteral("/libzudezir-linetap.so");
}

// The environment for a program whose writes the simulator listening on
// `socket` is to know. False when the library is not built.
inline bool addLineTap(QProcessEnvironment &env, const QString &binDir, const QString &socket)
{
    const QString library = lineTapLibrary(binDir);
    if (!QFile::exists(library)) return false;
    const QString preload = env.value(QStringLiteral("LD_PRELOAD"));
    env.insert(QStringLiteral("LD_PRELOAD"),
               preload.isEmpty() ? library : library + QLatin1Char(':') + preload);
    env.insert(QStringLiteral("ZUDEZIR_LINETAP"), socket);
    // A sanitized build wants its runtime first among the libraries loaded;
    // the tap only stands in for write() and hands on to it.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                   QStringLiteral("verify_asan_link_order=0"));
    return true;
}

} // namespace zudezir::testing
