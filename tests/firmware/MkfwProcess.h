// Runs the firmware writer tool as a user would, for the tests that check
// the files it writes.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace fixtures {

struct Outcome
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline QString mkfwPath()
{
    const QString bin = QProcessEnvironment::systemEnvironment().value("ZUDEZIR_BIN");
    if (!bin.isEmpty() && QFile::exists(bin + "/zudezir-mkfw")) return bin + "/zudezir-mkfw";
    return QStringLiteral(ZUDEZIR_MKFW_PATH);
}

inline Outcome mkfw(const QStringList &args)
{
    QProcess process;
    process.start(mkfwPath(), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << qPrintable(process.errorString());
    Outcome run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace fixtures
