// The one way detect and flash tell what happens on standard output: as
// lines for a person, or as one JSON object per line for a script or a
// supervising program (--json). Errors and advice stay on standard error in
// both, through CliContext::fail.
#pragma once

#include "detect/Detection.h"
#include "reflash/Outcome.h"

#include <QJsonObject>
#include <QString>

namespace zudezir::history {
struct UpdateRecord;
}

namespace zudezir::cli {

class Output
{
public:
    enum class Detail {
        Quiet,   // -q: only the outcome
        Normal,  // every status as it comes, then the outcome
        Verbose, // -v: also what detection found and how the reflash ended, in detail
    };

    bool json() const { return m_json; }
    void setJson(bool on) { m_json = on; }
    Detail detail() const { return m_detail; }
    void setDetail(Detail detail) { m_detail = detail; }
    // The terminal's progress bar (or lines) on standard error: neither in
    // JSON nor with -q.
    bool showsProgress() const { return !m_json && m_detail != Detail::Quiet; }

    // A status text of detection: {"event":"status","text":...}. The final
    // one is part of the outcome and is shown even with -q.
    void status(const QString &text, bool final = false);
    // A message of several lines ("\r\n" between them), as the BIOS notice:
    // {"event":"notice","text":...} with "\n" between the lines.
    void notice(const QString &text);
    // Any other line of the run's report; in JSON {"event":event,...fields}.
    // Shown with -q only when it belongs to the outcome.
    void report(const QString &event, const QString &line, const QJsonObject &fields = {},
                bool outcome = false);
    // A detail for -v: on standard error for a person, an event in JSON.
    void detail(const QString &event, const QString &line, const QJsonObject &fields = {});
    // Progress of the transfer, in JSON only: at most one line per percent
    // and per 250 ms of the transfer's time on the delay clock.
    void progress(const reflash::Progress &progress);
    // The last line of a run in JSON: {"event":"outcome",...fields}; nothing
    // for a person (the texts before it said it all).
    void outcome(const QJsonObject &fields);

    // What detection found: port, device, speed, handshakes, identification
    // as shown and as received (hex), BIOS monitor, configuration byte.
    static QJsonObject detectionFields(const detect::Detection &detection);
    // The update record's fields, typed, under the names of its CSV columns,
    // with the exit status once more as "exitStatus".
    static QJsonObject recordFields(const history::UpdateRecord &record);
    // What an outcome value adds to them: the error code, the byte, where a
    // transfer stopped, the reason.
    static QJsonObject outcomeFields(const reflash::Outcome &outcome);

private:
    void emitObject(const QJsonObject &object);

    bool m_json = false;
    Detail m_detail = Detail::Normal;
    int m_lastPercent = -1;
    qint64 m_lastProgressMs = 0;
};

} // namespace zudezir::cli
