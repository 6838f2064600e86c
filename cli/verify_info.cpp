/*
 * Runs the verify and info commands, writing through C FILE streams so callers can pass streams of
 * their own. Both read their single FILE through fileArgument, which also handles help and usage
 * errors. verify then reports the verdict of verifyFirmwareFile, and info prints the .fir header
 * fields from readFirmwareHeader. Exit statuses come from the same reflash table as flash: 0, the
 * file-refused status, or the usage status. firHint adds a note when a failed file's name ends in
 * ".fir" in some other case.
 */
#include "verify_info.h"

#include "firmware/FirmwareFile.h"
#include "history/VisibleText.h"
#include "reflash/Outcome.h"

#include <QByteArray>

using namespace zudezir::firmware;
using zudezir::history::visible;

namespace {

// The statuses flash gives the same cases, from the one table.
using Kind = zudezir::reflash::Outcome::Kind;
constexpr int ExitOk = 0;
// Computed from the shared table when the program starts, so these values match flash's statuses
// for the same cases.
const int ExitUsage = zudezir::reflash::exitStatusOf(Kind::UsageError);
const int ExitFailed = zudezir::reflash::exitStatusOf(Kind::FileRefused);

void print(std::FILE *stream, const QString &text)
{
    // Writes exactly the locally encoded bytes, with no terminating NUL, and does not flush.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

void fail(std::FILE *err, const char *command, const QString &what)
{
    // The message passes through visible, as info's header fields do, before it reaches err.
    print(err, QStringLiteral("zudezir-cli %1: %2\n").arg(QLatin1String(command), visible(what)));
}

QString usageText(const char *command)
{
    // Any command name other than "verify" gets info's text.
    if (qstrcmp(command, "verify") == 0)
        return QStringLiteral(
            "Usage: zudezir-cli verify FILE\n"
            "\n"
            "Checks every record of a .p32 or .fir file (a .fir file's header is read only\n"
            "when the name ends in lower-case \".fir\"). Prints \"OK: N records\", or the first\n"
            "record that fails its checksum.\n"
            "\n"
            "Exit status: 0 the file is intact; 3 corrupt or unreadable; 1 usage error.\n");
    return QStringLiteral("Usage: zudezir-cli info FILE\n"
                          "\n"
                          "Shows the five header fields of a .fir file, or \"Not available!\" for\n"
                          "any other file. Control characters are shown as \\xNN.\n"
                          "\n"
                          "Exit status: 0 shown; 3 the file cannot be read; 1 usage error.\n");
}

enum class Parsed { File, Help, Usage };

// The single FILE argument of both commands.
Parsed fileArgument(const QStringList &args, const char *command, std::FILE *out, std::FILE *err,
                    QString *file)
{
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        print(out, usageText(command));
        std::fflush(out);
        return Parsed::Help;
    }
    // Accepts exactly one argument that is neither empty nor an option. A lone "-" has size 1 and
    // is accepted as a file name.
    if (args.size() == 1 && !args.constFirst().isEmpty() &&
        !(args.constFirst().startsWith(QLatin1Char('-')) && args.constFirst().size() > 1)) {
        *file = args.constFirst();
        return Parsed::File;
    }
    // The most basic fault is named first: no argument, then too many, then a single one that is
    // an option or empty.
    if (args.isEmpty())
        fail(err, command, QStringLiteral("no file given"));
    else if (args.size() > 1)
        fail(err, command, QStringLiteral("one file only"));
    else
        fail(err, command, QStringLiteral("unknown argument \"%1\"").arg(args.constFirst()));
    // The usage text always follows the error on err.
    print(err, usageText(command));
    return Parsed::Usage;
}

} // namespace

QString zudezir::cli::firHint(const QString &file)
{
    // Example: "fw.FIR" fails the lower-case test in isFirFile yet ends in ".fir" ignoring case,
    // so it gets the hint. "fw.fir" and "fw.p32" get an empty text.
    if (!file.endsWith(QLatin1String(".fir"), Qt::CaseInsensitive) || isFirFile(file)) return {};
    return QStringLiteral("%1: the header of a .fir file is recognised only with the lower-case "
                          "extension \".fir\"; rename the file to end in .fir")
        .arg(file);
}

int runVerify(const QStringList &args, std::FILE *out, std::FILE *err)
{
    QString path;
    switch (fileArgument(args, "verify", out, err, &path)) {
    case Parsed::Help:
        return ExitOk;
    case Parsed::Usage:
        return ExitUsage;
    case Parsed::File:
        break;
    }

    const FirmwareCheck check = verifyFirmwareFile(path);
    int result = ExitOk;
    if (check.ok) {
        print(out, QStringLiteral("OK: %1 records\n").arg(check.recordCount));
    } else if (check.error == FirmwareError::BadRecord) {
        print(out, QStringLiteral("FAILED: record %1 fails its checksum (records count from 0)\n")
                       .arg(check.failingRecord));
        result = ExitFailed;
    } else if (check.error == FirmwareError::HeaderTruncated) {
        // A truncated .fir header counts as a verdict on the content, printed on out like a bad
        // record.
        print(out, QStringLiteral("FAILED: %1\n").arg(check.reason));
        result = ExitFailed;
    } else {
        // Not a verdict on the file's content: it could not be read at all.
        fail(err, "verify", QStringLiteral("%1: %2").arg(path, check.reason));
        result = ExitFailed;
    }
    // The hint follows any failure, including one where the file could not be read.
    if (!check.ok)
        if (const QString hint = zudezir::cli::firHint(path); !hint.isEmpty())
            fail(err, "verify", hint);
    std::fflush(out);
    return result;
}

int runInfo(const QStringList &args, std::FILE *out, std::FILE *err)
{
    QString path;
    switch (fileArgument(args, "info", out, err, &path)) {
    case Parsed::Help:
        return ExitOk;
    case Parsed::Usage:
        return ExitUsage;
    case Parsed::File:
        break;
    }

    const FirmwareHeader header = readFirmwareHeader(path);
    // Only errors that leave nothing to show end info with the failure status. A read failure
    // after some items, or any other header error, still prints the fields.
    if (header.error == FirmwareError::CannotOpen ||
        header.error == FirmwareError::NotRegularFile ||
        (header.error == FirmwareError::ReadFailed && header.items.isEmpty())) {
        fail(err, "info", QStringLiteral("%1: %2").arg(path, header.reason));
        return ExitFailed;
    }

    // Any file that isFirFile does not accept prints "Not available!" and exits 0, with the case
    // hint on err when it applies.
    if (!isFirFile(path)) {
        print(out, QStringLiteral("Not available!\n"));
        if (const QString hint = zudezir::cli::firHint(path); !hint.isEmpty())
            fail(err, "info", hint);
    } else {
        // The HeaderFieldCount fields are printed in order, each labelled from HeaderLabels, with
        // values passed through visible.
        for (int field = 0; field < HeaderFieldCount; ++field) {
            const std::string_view label = HeaderLabels[static_cast<std::size_t>(field)];
            print(out, QString::fromLatin1(label.data(), static_cast<qsizetype>(label.size())) +
                           QLatin1Char(' ') + visible(header.fieldValue(field)) +
                           QLatin1Char('\n'));
        }
        // For a partly read header the fields come first on out, then the reason on err, and the
        // status stays 0.
        if (!header.ok()) fail(err, "info", QStringLiteral("%1: %2").arg(path, header.reason));
    }
    std::fflush(out);
    return ExitOk;
}
