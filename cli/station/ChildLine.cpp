/*
 * Turns one JSON line of a child's output into a ChildEvent. The line is parsed, the whole object
 * is handed back for passing on, and the "event" field picks which typed fields get filled. A line
 * that is not a JSON object gives nothing. An object with an unknown or missing event gives
 * Kind::Other, so the caller still receives it.
 */
#include "ChildLine.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

namespace zudezir::station {

namespace {

// "ID    found on COM 1 at 9600 bauds": the speed, 0 when the text names none.
int speedInStatus(const QString &text)
{
    // Matches "baud" as well as "bauds", so "... at 9600 bauds" gives 9600.
    static const QRegularExpression at(QStringLiteral("\\bat (\\d+) baud"));
    const auto m = at.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// The value of the first key that holds a JSON string. A key holding a number or null is skipped,
// and when none matches the result is an empty string.
QString text(const QJsonObject &o, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        if (const QJsonValue v = o.value(QLatin1String(key)); v.isString()) return v.toString();
    return {};
}

// The value of the first key that holds a JSON number, truncated to an integer. When no key does,
// the result is otherwise.
qint64 number(const QJsonObject &o, std::initializer_list<const char *> keys, qint64 otherwise)
{
    for (const char *key : keys)
        if (const QJsonValue v = o.value(QLatin1String(key)); v.isDouble())
            return qint64(v.toDouble());
    return otherwise;
}

} // namespace

std::optional<ChildEvent> readChildLine(const QByteArray &line, QJsonObject *object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject o = document.object();
    // Filled before the event type is looked at, so even an Other line reaches the caller's --json
    // output.
    if (object) *object = o;

    ChildEvent event;
    const QString type = text(o, {"event"});
    if (type == QLatin1String("status")) {
        event.text = text(o, {"text"});
        // "ID    found on COM 1 at 9600 bauds": detection's final word on a
        // printer that answered from its firmware.
        const qsizetype found = event.text.indexOf(QLatin1String("    found on COM "));
        // found must be above 0 because the identification is the text before the marker. "ID
        // found on COM 1 at 9600 bauds" gives printer "ID" and speed 9600, while a text that
        // starts with the marker stays a Status.
        event.kind = found > 0 ? ChildEvent::Kind::Found : ChildEvent::Kind::Status;
        if (found > 0) event.printer = event.text.left(found);
        event.speed = speedInStatus(event.text);
    } else if (type == QLatin1String("notice")) {
        // The BIOS notice: the printer waits in its BIOS monitor, at the
        // monitor's one speed.
        if (text(o, {"text"}).contains(QLatin1String("BIOS monitor"))) {
            event.kind = ChildEvent::Kind::Found;
            event.bios = true;
            event.printer = QStringLiteral("BIOS monitor");
            event.speed = 57600;
        }
    } else if (type == QLatin1String("detection")) {
        event.kind = ChildEvent::Kind::Found;
        event.printer = text(o, {"printer"});
        event.speed = int(number(o, {"speed"}, 0));
        event.bios = o.value(QLatin1String("biosMonitor")).toBool();
    } else if (type == QLatin1String("progress")) {
        event.kind = ChildEvent::Kind::Progress;
        // A missing count stays -1, which tells applyEvent to keep the row's own count.
        event.acknowledged = number(o, {"records"}, -1);
        event.total = number(o, {"total"}, -1);
    } else if (type == QLatin1String("outcome")) {
        // The update record's fields, typed, and what the outcome adds.
        event.kind = ChildEvent::Kind::Outcome;
        event.printer = text(o, {"printer"});
        event.speed = int(number(o, {"speed"}, 0));
        event.acknowledged = number(o, {"sent"}, -1);
        event.total = number(o, {"records"}, -1);
        event.outcome = text(o, {"outcome"});
        event.reason = text(o, {"reason"});
        event.errorCode = int(number(o, {"errorCode"}, 0));
        // The exit status may come as "exitStatus" or as "status"; it is -1 when neither is a
        // number.
        event.exitStatus = int(number(o, {"exitStatus", "status"}, -1));
    }
    return event;
}

} // namespace zudezir::station
