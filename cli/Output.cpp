/*
 * Renders each Output call in one of two shapes: every method checks m_json first. In JSON it
 * emits one compact object carrying an "event" key; otherwise it writes a line for a person,
 * filtered by the Detail level. In the person form Quiet lets through only final statuses and
 * outcome reports; detail shows only with Verbose, and then on standard error. progress remembers
 * the last percent sent and its time to throttle its JSON lines. The static *Fields helpers turn
 * detections, update records and outcomes into the objects passed to report, detail and outcome.
 */
#include "Output.h"

#include "CliContext.h"
#include "history/UpdateLog.h"
#include "history/VisibleText.h"

#include <QJsonDocument>

namespace zudezir::cli {

using history::visible;

namespace {

// Progress lines a script has to read: enough to follow, never a flood.
constexpr qint64 ProgressIntervalMs = 250;

} // namespace

void Output::emitObject(const QJsonObject &object)
{
    // One object per line: compact JSON never holds a raw line end, since
    // strings escape theirs.
    out() << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << Qt::endl;
}

void Output::status(const QString &text, bool final)
{
    // In JSON every status goes out, even with -q; only the final one carries "final": true.
    if (m_json) {
        QJsonObject o{{QStringLiteral("event"), QStringLiteral("status")},
                      {QStringLiteral("text"), text}};
        if (final) o.insert(QStringLiteral("final"), true);
        emitObject(o);
        return;
    }
    if (m_detail == Detail::Quiet && !final) return;
    out() << visible(text) << Qt::endl;
}

void Output::notice(const QString &text)
{
    // Split only at "\r\n": a lone "\n" stays inside its line. JSON joins the pieces with "\n"; a
    // person sees each piece through visible.
    const QStringList lines = text.split(QLatin1String("\r\n"));
    if (m_json) {
        emitObject({{QStringLiteral("event"), QStringLiteral("notice")},
                    {QStringLiteral("text"), lines.join(QLatin1Char('\n'))}});
        return;
    }
    if (m_detail == Detail::Quiet) return;
    for (const QString &line : lines)
        out() << visible(line) << '\n';
    // Each line ends with a bare '\n', and one flush follows the last.
    out() << Qt::flush;
}

void Output::report(const QString &event, const QString &line, const QJsonObject &fields,
                    bool outcome)
{
    if (m_json) {
        // The event name is inserted after the fields are copied, so it replaces any "event" key
        // the fields held.
        QJsonObject o = fields;
        o.insert(QStringLiteral("event"), event);
        emitObject(o);
        return;
    }
    // With -q, only a report marked as part of the outcome reaches a person.
    if (m_detail == Detail::Quiet && !outcome) return;
    out() << line << Qt::endl;
}

void Output::detail(const QString &event, const QString &line, const QJsonObject &fields)
{
    // Outside -v nothing is written in either form.
    if (m_detail != Detail::Verbose) return;
    if (m_json) {
        QJsonObject o = fields;
        o.insert(QStringLiteral("event"), event);
        emitObject(o);
        return;
    }
    // The person form goes to standard error, keeping standard output for the report.
    err() << visible(line) << Qt::endl;
}

void Output::progress(const reflash::Progress &p)
{
    // No progress lines for a person at all (the terminal bar shows it) nor in JSON with -q.
    if (!m_json || m_detail == Detail::Quiet) return;
    // Only a rising percent passes; m_lastPercent starts at -1, so the first value of 0 or more
    // does.
    if (p.percent <= m_lastPercent) return;
    // The first line skips the time check. Example: 10% sent at 1000 ms; 11% at 1100 ms is dropped
    // (100 < 250) without being remembered; 12% at 1300 ms goes out.
    if (m_lastPercent >= 0 && p.elapsedMs - m_lastProgressMs < ProgressIntervalMs) return;
    m_lastPercent = p.percent;
    m_lastProgressMs = p.elapsedMs;
    emitObject({{QStringLiteral("event"), QStringLiteral("progress")},
                {QStringLiteral("percent"), p.percent},
                {QStringLiteral("records"), p.acknowledged},
                {QStringLiteral("total"), p.total},
                {QStringLiteral("bytes"), p.bytes},
                {QStringLiteral("seconds"), double(p.elapsedMs) / 1000.0}});
}

void Output::outcome(const QJsonObject &fields)
{
    if (!m_json) return;
    QJsonObject o = fields;
    o.insert(QStringLiteral("event"), QStringLiteral("outcome"));
    emitObject(o);
}

QJsonObject Output::detectionFields(const detect::Detection &d)
{
    // Any value not listed falls through to "none".
    const auto handshake = [](serial::Handshake h) {
        switch (h) {
        case serial::Handshake::XonXoff:
            return QStringLiteral("xonxoff");
        case serial::Handshake::Hardware:
            return QStringLiteral("hardware");
        case serial::Handshake::None:
            break;
        }
        return QStringLiteral("none");
    };
    QJsonObject o{{QStringLiteral("port"), d.port},
                  {QStringLiteral("device"), d.device},
                  {QStringLiteral("speed"), d.speed},
                  {QStringLiteral("handshake"), handshake(d.handshake)},
                  {QStringLiteral("biosMonitor"), d.biosMonitor},
                  {QStringLiteral("printer"), d.printerName()}};
    // The asked handshake and the received identification (hex) only describe a printer outside
    // its BIOS monitor; a configuration below 0 is left out.
    if (!d.biosMonitor) {
        o.insert(QStringLiteral("askedHandshake"), handshake(d.askedHandshake));
        o.insert(QStringLiteral("identification"), QString::fromLatin1(d.identification.toHex()));
    }
    if (d.configuration >= 0) o.insert(QStringLiteral("configuration"), d.configuration);
    return o;
}

QJsonObject Output::recordFields(const history::UpdateRecord &r)
{
    // Negative counts stand for unknown and become JSON null.
    const auto number = [](qint64 n) { return n < 0 ? QJsonValue() : QJsonValue(n); };
    QJsonObject o;
    // The same instant, converted to a fixed offset equal to its own before formatting as ISO
    // text.
    o.insert(QStringLiteral("started"),
             r.started.toOffsetFromUtc(r.started.offsetFromUtc()).toString(Qt::ISODate));
    // A port of 0 or below and empty texts also become null, so a script can tell "unknown" from a
    // value.
    o.insert(QStringLiteral("port"), r.port > 0 ? QJsonValue(r.port) : QJsonValue());
    o.insert(QStringLiteral("device"), r.device.isEmpty() ? QJsonValue() : QJsonValue(r.device));
    // The speed column holds text; toInt gives 0 for text that is not a number.
    o.insert(QStringLiteral("speed"),
             r.speed.isEmpty() ? QJsonValue() : QJsonValue(r.speed.toInt()));
    o.insert(QStringLiteral("printer"), r.printer.isEmpty() ? QJsonValue() : QJsonValue(r.printer));
    o.insert(QStringLiteral("file"), r.file);
    o.insert(QStringLiteral("size"), number(r.fileSize));
    o.insert(QStringLiteral("records"), number(r.records));
    o.insert(QStringLiteral("sent"), r.recordsSent);
    o.insert(QStringLiteral("outcome"), r.outcome);
    o.insert(QStringLiteral("status"), r.exitStatus);
    o.insert(QStringLiteral("seconds"), double(r.durationMs) / 1000.0);
    o.insert(QStringLiteral("exitStatus"), r.exitStatus);
    return o;
}

QJsonObject Output::outcomeFields(const reflash::Outcome &outcome)
{
    QJsonObject o;
    // An error code of 0 means none: then neither the code nor its message appears.
    if (outcome.errorCode) {
        o.insert(QStringLiteral("errorCode"), outcome.errorCode);
        o.insert(QStringLiteral("message"), outcome.message());
    }
    if (outcome.unexpectedByte >= 0)
        o.insert(QStringLiteral("unexpectedByte"), outcome.unexpectedByte);
    if (outcome.failingRecord >= 0)
        o.insert(QStringLiteral("failingRecord"), outcome.failingRecord);
    if (!outcome.reason.isEmpty()) o.insert(QStringLiteral("reason"), outcome.reason);
    if (outcome.fileChanged) o.insert(QStringLiteral("fileChanged"), true);
    return o;
}

} // namespace zudezir::cli
