#include "verify_info.h"

#include "firmware/FirmwareFile.h"

#include <QByteArray>

using namespace zudezir::firmware;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitUsage = 1;
constexpr int ExitFailed = 3;

void print(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

void print(std::FILE *stream, const QString &text)
{
    print(stream, text.toLocal8Bit());
}

// The single FILE argument of both commands, or an empty string after a
// usage message.
QString fileArgument(const QStringList &args, const char *command, std::FILE *err)
{
    if (args.size() == 1 && !args.constFirst().isEmpty() &&
        !(args.constFirst().startsWith(QLatin1Char('-')) && args.constFirst().size() > 1))
        return args.constFirst();
    print(err, QStringLiteral("Usage: zudezir-cli %1 FILE\n").arg(QLatin1String(command)));
    return {};
}

} // namespace

int runVerify(const QStringList &args, std::FILE *out, std::FILE *err)
{
    const QString path = fileArgument(args, "verify", err);
    if (path.isEmpty()) return ExitUsage;

    const FirmwareCheck check = verifyFirmwareFile(path);
    int result = ExitOk;
    if (check.ok) {
        print(out, QStringLiteral("OK: %1 records\n").arg(check.recordCount));
    } else if (check.error == FirmwareError::BadRecord) {
        print(out, QStringLiteral("FAILED: record %1 fails its checksum (records count from 0)\n")
                       .arg(check.failingRecord));
        result = ExitFailed;
    } else {
        print(out, QStringLiteral("FAILED: %1\n").arg(check.reason));
        result = ExitFailed;
    }
    std::fflush(out);
    return result;
}

int runInfo(const QStringList &args, std::FILE *out, std::FILE *err)
{
    const QString path = fileArgument(args, "info", err);
    if (path.isEmpty()) return ExitUsage;

    const FirmwareHeader header = readFirmwareHeader(path);
    if (header.error == FirmwareError::CannotOpen ||
        header.error == FirmwareError::NotRegularFile ||
        (header.error == FirmwareError::ReadFailed && header.items.isEmpty())) {
        print(err, QStringLiteral("zudezir-cli: %1: %2\n").arg(path, header.reason));
        return ExitFailed;
    }

    if (!isFirFile(path)) {
        print(out, QByteArray("Not available!\n"));
    } else {
        for (int field = 0; field < HeaderFieldCount; ++field) {
            const std::string_view label = HeaderLabels[static_cast<std::size_t>(field)];
            print(out, QByteArray(label.data(), static_cast<qsizetype>(label.size())) + ' ' +
                           header.fieldValue(field) + '\n');
        }
        if (!header.ok())
            print(err, QStringLiteral("zudezir-cli: %1: %2\n").arg(path, header.reason));
    }
    std::fflush(out);
    return ExitOk;
}
