#include "Supervisor.h"

#include "serial/PortMap.h"
#include "session/SignalWatch.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace zudezir::station {

namespace {

// What one child said on its standard error is kept for the end, where it
// is shown under its port: interleaved as it comes, four children's
// messages would be one unreadable stream. A station runs for hours: only
// the last lines are kept.
constexpr qsizetype KeptErrorLines = 40;

const char *stateName(PortRow::State state)
{
    switch (state) {
    case PortRow::State::Waiting:
        return "waiting";
    case PortRow::State::Absent:
        return "absent";
    case PortRow::State::Searching:
        return "searching";
    case PortRow::State::Found:
        return "found";
    case PortRow::State::Sending:
        return "sending";
    case PortRow::State::Finished:
        return "finished";
    case PortRow::State::Failed:
        return "failed";
    case PortRow::State::NoPrinter:
        return "no printer";
    case PortRow::State::Stopped:
        return "stopped";
    }
    return "";
}

void clearUpdate(PortRow &row)
{
    const PortRow fresh;
    row.status.clear();
    row.printer.clear();
    row.speed = fresh.speed;
    row.bios = fresh.bios;
    row.acknowledged = fresh.acknowledged;
    row.total = fresh.total;
    row.outcome.clear();
    row.meaning.clear();
    row.errorCode = fresh.errorCode;
    row.exitStatus = fresh.exitStatus;
}

} // namespace

struct Supervisor::Port
{
    QProcess *process = nullptr;
    bool flashing = false; // the child is a flash, not a look for the printer
    QTimer *poll = nullptr;
    QStringList errors;
};

Supervisor::Supervisor(Options options, QList<PortRow> rows, QTextStream &out, QTextStream &err,
                       Renderer *renderer, session::SignalWatch &interrupts)
    : m_options(std::move(options)), m_rows(std::move(rows)), m_out(out), m_err(err),
      m_renderer(renderer), m_interrupts(interrupts)
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        auto port = std::make_unique<Port>();
        port->poll = new QTimer(this);
        port->poll->setSingleShot(true);
        port->poll->setInterval(m_options.pollMs);
        connect(port->poll, &QTimer::timeout, this, [this, i] { startPresencePoll(i); });
        m_ports.push_back(std::move(port));
    }
    // A live screen is redrawn at most ten times a second: four transfers
    // acknowledge hundreds of records a second between them.
    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setSingleShot(true);
    m_redrawTimer->setInterval(100);
    connect(m_redrawTimer, &QTimer::timeout, this, [this] {
        if (m_renderer && !m_finished) m_renderer->redraw(m_rows);
    });
}

Supervisor::~Supervisor() = default;

int Supervisor::run()
{
    connect(&m_interrupts, &session::SignalWatch::signalled, this, &Supervisor::onSignal);
    if (m_renderer) m_renderer->redraw(m_rows);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_options.mode == Mode::Station) {
            startPresencePoll(i);
        } else if (!serial::deviceExists(m_rows[i].device)) {
            m_rows[i].state = PortRow::State::Absent;
            changed(i);
        } else {
            startFlash(i);
        }
    }
    // One that came while the file was being checked.
    if (const int signal = m_interrupts.caught()) onSignal(signal);
    finishIfDone();
    if (!m_finished) {
        QEventLoop loop;
        connect(this, &Supervisor::done, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return stationExitStatus(m_rows, m_signal);
}

QProcess *Supervisor::startChild(qsizetype index, const QStringList &args)
{
    auto *process = new QProcess(this);
    m_ports[index]->process = process;
    process->setProgram(m_options.program);
    process->setArguments(args);
    process->setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    // A supervisor that dies without passing a signal on (SIGKILL, a crash)
    // must not leave updates running that nobody watches: the child then
    // stops as on SIGTERM, between two records.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    // A signal that came while this child was being started reaches it
    // once it runs.
    connect(process, &QProcess::started, this, [this, process] {
#ifdef Q_OS_UNIX
        if (m_signal && process->processId() > 0) ::kill(pid_t(process->processId()), m_signal);
#else
        if (m_signal) process->terminate();
#endif
    });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, index] { readOutput(index); });
    connect(process, &QProcess::readyReadStandardError, this, [this, index] { readErrors(index); });
    connect(process, &QProcess::finished, this,
            [this, index, process](int code, QProcess::ExitStatus status) {
                if (m_ports[index]->process != process) return;
                childEnded(index, code, status != QProcess::NormalExit);
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, index, process](QProcess::ProcessError e) {
                if (e != QProcess::FailedToStart || m_ports[index]->process != process) return;
                m_ports[index]->errors << QStringLiteral("cannot start %1: %2")
                                              .arg(m_options.program, process->errorString());
                childEnded(index, -1, true);
            });
    process->start();
    return process;
}

void Supervisor::startFlash(qsizetype index)
{
    if (m_signal) return;
    PortRow &row = m_rows[index];
    clearUpdate(row);
    row.state = PortRow::State::Searching;
    m_ports[index]->flashing = true;
    m_ports[index]->errors.clear();
    changed(index);
    startChild(index, {QStringLiteral("flash"), m_options.file, QStringLiteral("--port"),
                       row.argument, QStringLiteral("--json")});
}

void Supervisor::startPresencePoll(qsizetype index)
{
    if (m_signal) return;
    PortRow &row = m_rows[index];
    if (!serial::deviceExists(row.device)) {
        // An unplugged adapter: its printer has gone with it.
        if (row.awaitingRemoval || row.state != PortRow::State::Absent) {
            row.awaitingRemoval = false;
            clearUpdate(row);
            row.state = PortRow::State::Absent;
            changed(index);
        }
        schedulePoll(index);
        return;
    }
    m_ports[index]->flashing = false;
    startChild(index, {QStringLiteral("detect"), QStringLiteral("--port"), row.argument,
                       QStringLiteral("--json")});
}

void Supervisor::schedulePoll(qsizetype index)
{
    if (!m_signal) m_ports[index]->poll->start();
}

void Supervisor::readOutput(qsizetype index)
{
    Port &port = *m_ports[index];
    QProcess *process = port.process;
    if (!process) return;
    while (process->canReadLine()) {
        QByteArray line = process->readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // The looks for a printer that comes or goes are the station's
        // business; the updates are what a script wants to read.
        if (!port.flashing) continue;
        if (m_options.json) writeJsonLine(index, line);
        if (const auto event = readChildLine(line))
            if (applyEvent(m_rows[index], *event)) changed(index);
    }
}

void Supervisor::readErrors(qsizetype index)
{
    Port &port = *m_ports[index];
    QProcess *process = port.process;
    if (!process) return;
    process->setReadChannel(QProcess::StandardError);
    while (process->canReadLine()) {
        // Its messages, not the usage text that follows a usage error.
        const QString line = QString::fromLocal8Bit(process->readLine()).trimmed();
        if (port.flashing && line.startsWith(QLatin1String("zudezir-cli "))) port.errors << line;
    }
    process->setReadChannel(QProcess::StandardOutput);
    while (port.errors.size() > KeptErrorLines)
        port.errors.removeFirst();
}

void Supervisor::childEnded(qsizetype index, int exitStatus, bool crashed)
{
    Port &port = *m_ports[index];
    QProcess *process = port.process;
    if (process) {
        readOutput(index);
        readErrors(index);
        // A last line without its line end.
        process->setReadChannel(QProcess::StandardError);
        if (const QString rest = QString::fromLocal8Bit(process->readAll()).trimmed();
            port.flashing && rest.startsWith(QLatin1String("zudezir-cli ")))
            port.errors << rest;
        process->setReadChannel(QProcess::StandardOutput);
        if (const QByteArray rest = process->readAll().trimmed();
            port.flashing && !rest.isEmpty()) {
            if (m_options.json) writeJsonLine(index, rest);
            if (const auto event = readChildLine(rest)) applyEvent(m_rows[index], *event);
        }
        port.process = nullptr;
        process->deleteLater();
    }
    // A child that a passed-on signal ended before it could catch it was
    // stopped all the same.
    if (crashed && m_signal && exitStatus != -1) {
        crashed = false;
        exitStatus = 128 + m_signal;
    }
    PortRow &row = m_rows[index];
    if (port.flashing) {
        applyFlashEnd(row, exitStatus, crashed);
        if (m_options.mode == Mode::Station && !m_signal) {
            // The same printer is not updated twice in a row: it must go
            // away (switched off, unplugged) before the port is updated
            // again.
            if (row.state == PortRow::State::Finished || row.state == PortRow::State::Failed)
                row.awaitingRemoval = true;
            schedulePoll(index);
        }
        changed(index);
    } else if (!m_signal) {
        if (!crashed && exitStatus == 0) {
            if (row.awaitingRemoval)
                schedulePoll(index);
            else
                startFlash(index);
        } else {
            // Silent or not there: gone.
            if (row.awaitingRemoval || row.state != PortRow::State::NoPrinter) {
                row.awaitingRemoval = false;
                clearUpdate(row);
                row.state = PortRow::State::NoPrinter;
                changed(index);
            }
            schedulePoll(index);
        }
    }
    finishIfDone();
}

void Supervisor::onSignal(int signal)
{
    if (m_signal || signal <= 0) return;
    m_signal = signal;
    for (auto &port : m_ports) {
        port->poll->stop();
        // Each child stops between two records, finishes the one in flight,
        // releases its port and writes its own record line.
#ifdef Q_OS_UNIX
        if (port->process && port->process->processId() > 0)
            ::kill(pid_t(port->process->processId()), signal);
#else
        if (port->process) port->process->terminate();
#endif
    }
    finishIfDone();
}

void Supervisor::changed(qsizetype index)
{
    if (!m_renderer || m_finished) return;
    if (m_renderer->live()) {
        if (!m_redrawTimer->isActive()) m_redrawTimer->start();
    } else {
        m_renderer->rowChanged(m_rows, index);
    }
}

void Supervisor::finishIfDone()
{
    if (m_finished) return;
    for (const auto &port : m_ports)
        if (port->process) return;
    if (m_options.mode == Mode::Station && !m_signal) return;
    m_finished = true;
    m_redrawTimer->stop();
    const int status = stationExitStatus(m_rows, m_signal);
    if (m_renderer) m_renderer->finish(m_rows);
    if (m_options.json) writeSummary(status);
    // What went wrong, port by port.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const PortRow &row = m_rows[i];
        if (row.state != PortRow::State::Failed && row.state != PortRow::State::Stopped) continue;
        for (QString line : m_ports[i]->errors) {
            for (const char *prefix : {"zudezir-cli flash: ", "zudezir-cli detect: "})
                if (line.startsWith(QLatin1String(prefix))) line.remove(0, qstrlen(prefix));
            // Its own messages name the port already ("COM1 (/dev/ttyUSB0): ...");
            // the others get the station's name of it.
            static const QRegularExpression namesPort(QStringLiteral("^COM\\d \\("));
            if (!namesPort.match(line).hasMatch()) line = row.label + QStringLiteral(": ") + line;
            m_err << "zudezir-cli " << m_options.command << ": " << line << '\n';
        }
    }
    m_err.flush();
    emit done();
}

void Supervisor::writeJsonLine(qsizetype index, const QByteArray &line)
{
    QJsonObject object;
    if (!readChildLine(line, &object)) return;
    // The station's name of the port: the child's own "port" is a number
    // on its map (always 1 for a device path), which says nothing here.
    object.insert(QStringLiteral("port"), m_rows[index].label);
    m_out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
    m_out.flush();
}

void Supervisor::writeSummary(int status)
{
    const Counts counts = countRows(m_rows);
    QJsonArray ports;
    for (const PortRow &row : m_rows) {
        ports.append(QJsonObject{
            {QStringLiteral("port"), row.label},
            {QStringLiteral("device"), row.device},
            {QStringLiteral("stableName"), row.stableName},
            {QStringLiteral("state"), QLatin1String(stateName(row.state))},
            {QStringLiteral("printer"), row.printer},
            {QStringLiteral("speed"), row.speed},
            {QStringLiteral("bios"), row.bios},
            {QStringLiteral("recordsSent"), row.acknowledged},
            {QStringLiteral("records"), row.total},
            {QStringLiteral("outcome"), row.outcome},
            {QStringLiteral("errorCode"), row.errorCode},
            {QStringLiteral("exitStatus"), row.exitStatus},
            {QStringLiteral("finished"), row.finishedCount},
            {QStringLiteral("failed"), row.failedCount},
        });
    }
    const QJsonObject summary{
        {QStringLiteral("event"), QStringLiteral("totals")},
        {QStringLiteral("finished"), counts.finished},
        {QStringLiteral("failed"), counts.failed},
        {QStringLiteral("failedPorts"), QJsonArray::fromStringList(counts.failedPorts)},
        {QStringLiteral("noPrinter"), counts.noPrinter},
        {QStringLiteral("stopped"), counts.stopped},
        {QStringLiteral("signal"), m_signal},
        {QStringLiteral("exitStatus"), status},
        {QStringLiteral("ports"), ports},
    };
    m_out << QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)) << '\n';
    m_out.flush();
}

} // namespace zudezir::station
