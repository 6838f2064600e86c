// The station's supervisor: one child zudezir-cli per port, each searching
// and updating its own port exactly as a run alone would (its own process,
// event loop, delay clock and claim on the port), read through its JSON
// lines. The supervisor never touches a port itself: it starts children,
// passes signals on to them and draws their rows.
#pragma once

#include "Renderer.h"
#include "Rows.h"

#include <QObject>
#include <QTextStream>

#include <memory>
#include <vector>

class QProcess;
class QTimer;

namespace zudezir::session {
class SignalWatch;
}

namespace zudezir::station {

class Supervisor : public QObject
{
    Q_OBJECT
public:
    enum class Mode {
        All,     // flash --all: one update per port, then the summary
        Station, // station: update every printer that appears, until a signal
    };
    struct Options
    {
        Mode mode = Mode::All;
        QString program; // zudezir-cli itself
        QString file;    // the firmware file, checked already
        QString command; // "flash" or "station", for its messages
        bool json = false;
        // station: the wait between two looks at a port, so that an empty
        // port is not searched over and over.
        int pollMs = 2000;
    };

    // With json, `out` gets the children's JSON lines, each with its port,
    // and a summary object last; else the renderer draws the rows on it.
    // `err` gets what the children said on their standard error.
    Supervisor(Options options, QList<PortRow> rows, QTextStream &out, QTextStream &err,
               Renderer *renderer, session::SignalWatch &interrupts);
    ~Supervisor() override;

    // Runs until every port is done (All) or a signal came and every child
    // has stopped; returns the exit status.
    int run();

    const QList<PortRow> &rows() const { return m_rows; }

signals:
    void done();

private:
    struct Port;

    void startFlash(qsizetype index);
    void startPresencePoll(qsizetype index);
    void schedulePoll(qsizetype index);
    QProcess *startChild(qsizetype index, const QStringList &args);
    void readOutput(qsizetype index);
    void readErrors(qsizetype index);
    void childEnded(qsizetype index, int exitStatus, bool crashed);
    void onSignal(int signal);
    void changed(qsizetype index);
    void finishIfDone();
    void writeJsonLine(qsizetype index, const QByteArray &line);
    void writeSummary(int status);

    Options m_options;
    QList<PortRow> m_rows;
    std::vector<std::unique_ptr<Port>> m_ports;
    QTextStream &m_out;
    QTextStream &m_err;
    Renderer *m_renderer;
    session::SignalWatch &m_interrupts;
    int m_signal = 0;
    bool m_finished = false;
    QTimer *m_redrawTimer = nullptr;
};

} // namespace zudezir::station
