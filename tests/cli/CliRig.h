// The real zudezir-cli and the printer simulator as child processes, for
// the tests of the tool's manners. Waits are bounded guards against a hang,
// never a measure of time: every test waits for something that must come.
#pragma once

#include "TapRig.h"
#include "firmware/FirmwareWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace clirig {

constexpr int GuardMs = 120'000;
constexpr int RecordSize = 13;

inline void ensureApplication()
{
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "cli_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// The programs lie in ZUDEZIR_BIN, or else in bin beside the tests folder.
inline QString binDir()
{
    QString dir = qEnvironmentVariable("ZUDEZIR_BIN");
    if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath() + QLatin1String("/../bin");
    return dir;
}

inline QString binary(const char *name)
{
    return binDir() + QLatin1Char('/') + QLatin1String(name);
}

// The line taps of the simulators now running: every program a test starts
// tells them the settings of each byte it writes (TapRig.h).
inline QStringList &activeTaps()
{
    static QStringList taps;
    return taps;
}

// The 13 bytes that unlock the download.
inline QByteArray accessSequence()
{
    static const unsigned char bytes[] = {94, 145, 39, 196, 11, 232, 115,
                                          58, 214, 24, 175, 98, 157};
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

// A .fir file of `records` records; returns the stored records alone.
inline QByteArray writeFir(const QString &path, int records,
                           zudezir::firmware::FirHeaderFields fields = {})
{
    QByteArray header;
    EXPECT_TRUE(zudezir::firmware::buildFirHeader(fields, &header).isEmpty());
    QByteArray payload;
    for (int i = 0; i < records * 11; ++i)
        payload.append(static_cast<char>((i * 31 + 5) & 0xFF));
    const QByteArray stored = zudezir::firmware::scrambledRecords(payload);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(header + stored);
    return stored;
}

// Every byte the simulator received, in order, from its log ("57600,N,8,1
// hs=0: 1B 4D ..." one line per run of bytes at the same line settings).
// The settings the log names are not looked at: a pseudo-terminal does not
// say which settings a byte was written with.
inline QByteArray receivedBytes(const QString &logPath)
{
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray all;
    for (const QByteArray &text : f.readAll().split('\n')) {
        const qsizetype colon = text.indexOf(':');
        if (colon < 0) continue;
        for (const QByteArray &hex : text.mid(colon + 1).simplified().split(' '))
            if (!hex.isEmpty()) all.append(static_cast<char>(hex.toInt(nullptr, 16)));
    }
    return all;
}

// The records of a download: what follows ESC "M" (or "M" alone) and the
// access sequence.
inline QByteArray recordsIn(const QByteArray &download)
{
    const qsizetype at = download.indexOf(QByteArray("M") + accessSequence());
    return at < 0 ? QByteArray() : download.mid(at + 1 + RecordSize);
}

// The printer simulator; stopped when the test ends.
class Simulator
{
public:
    ~Simulator() { stop(); }

    // Starts it with a byte log at logPath (and its line tap beside it);
    // returns its device path.
    QString start(const QString &logPath, const QStringList &options = {})
    {
        m_tap = logPath + QStringLiteral(".tap");
        activeTaps().append(m_tap);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(binary("zudezir-printer-sim"),
                        QStringList{"--log", logPath, "--tap", m_tap} + options);
        if (!m_process.waitForStarted(GuardMs)) return {};
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(GuardMs);
        device = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return device;
    }
    void stop()
    {
        activeTaps().removeAll(m_tap);
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(GuardMs)) {
            m_process.kill();
            m_process.waitForFinished(GuardMs);
        }
    }

    QString device;

private:
    QProcess m_process;
    QString m_tap;
};

// A pseudo-terminal standing in for the technician's window.
class Terminal
{
public:
    explicit Terminal(int columns)
    {
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, &size) == 0) device = name;
        if (m_master >= 0) ::fcntl(m_master, F_SETFL, O_NONBLOCK);
    }
    ~Terminal()
    {
        for (int fd : {m_master, m_slave})
            if (fd >= 0) ::close(fd);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // Takes what the program has written so far.
    void drain()
    {
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_master, buffer, sizeof buffer)) > 0;)
            screen.append(buffer, n);
    }

    QString device;
    QByteArray screen;

private:
    int m_master = -1;
    int m_slave = -1;
};

struct CliRun
{
    int exitCode = -1; // -1: crashed or hung
    QString out;
    QString err;
};

// The environment of a run: no port of the machine is ever touched (an
// empty ZUDEZIR_PORTS maps none), with the changes in `env`.
inline QProcessEnvironment environment(const QList<QPair<QString, QString>> &env = {})
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("ZUDEZIR_PORTS"), QString());
    if (!activeTaps().isEmpty())
        zudezir::testing::addLineTap(e, binDir(), activeTaps().join(QLatin1Char(':')));
    for (const auto &[name, value] : env)
        e.insert(name, value);
    return e;
}

// zudezir-cli ARGS, run to its end.
inline CliRun cli(const QStringList &args, const QList<QPair<QString, QString>> &env = {})
{
    QProcess p;
    p.setProcessEnvironment(environment(env));
    p.start(binary("zudezir-cli"), args);
    CliRun run;
    if (!p.waitForStarted(GuardMs) || !p.waitForFinished(GuardMs)) {
        p.kill();
        p.waitForFinished(GuardMs);
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSERT_TRUE(m_dir.isValid());
        for (const char *tool : {"zudezir-cli", "zudezir-printer-sim"})
            ASSERT_TRUE(QFile::exists(binary(tool))) << "not built: " << tool;
        ASSERT_TRUE(QFile::exists(zudezir::testing::lineTapLibrary(binDir())));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

} // namespace clirig
