#include "ChildLine.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

namespace zudezir::station {

namespace {

// "ID    found on COM 1 at 9600 bauds": the speed, 0 when the text names none.
int speedInStatus(const QString &text)
{
    static const QRegularExpression at(QStringLiteral("\\bat (\\d+) baud"));
    const auto m = at.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString text(const QJsonObject &o, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        if (const QJsonValue v = o.value(QLatin1String(key)); v.isString()) return v.toString();
    return {};
}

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
    if (object) *object = o;

    ChildEvent event;
    const QString type = text(o, {"event", "type"});
    event.printer = text(o, {"printer", "identification"});
    event.speed = int(number(o, {"speed"}, 0));
    if (!event.speed) event.speed = text(o, {"speed"}).toInt();
    event.bios = o.value(QLatin1String("bios")).toBool() ||
                 o.value(QLatin1String("biosMonitor")).toBool() ||
                 event.printer == QLatin1String("BIOS monitor");
    event.acknowledged = number(o, {"acknowledged", "recordsSent", "recordsAcknowledged"}, -1);
    event.total = number(o, {"total", "records", "recordsChecked"}, -1);

    if (type == QLatin1String("status")) {
        event.kind = ChildEvent::Kind::Status;
        event.text = text(o, {"text", "status"});
        if (!event.speed) event.speed = speedInStatus(event.text);
    } else if (type == QLatin1String("found") || type == QLatin1String("detection") ||
               type == QLatin1String("bios")) {
        event.kind = ChildEvent::Kind::Found;
        if (type == QLatin1String("bios")) event.bios = true;
    } else if (type == QLatin1String("progress")) {
        event.kind = ChildEvent::Kind::Progress;
    } else if (type == QLatin1String("outcome") || type == QLatin1String("result") ||
               type == QLatin1String("end")) {
        event.kind = ChildEvent::Kind::Outcome;
        event.outcome = text(o, {"outcome", "words"});
        event.meaning = text(o, {"meaning"});
        event.errorCode = int(number(o, {"errorCode"}, 0));
        event.exitStatus = int(number(o, {"exitStatus", "exit", "status"}, -1));
    }
    return event;
}

} // namespace zudezir::station
