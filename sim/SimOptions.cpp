/*
 * Turns the simulator's command line into SimSettings. parseArguments walks the arguments,
 * accepting both --name=value and --name value. It converts values with number() and byteValue(),
 * and hands --fault, --alter-at and --alter to their own parsers, which fill a Fault or
 * FileAlteration. Every parser signals failure by returning a non-empty message and success by
 * returning an empty QString. parseArguments stops at the first error and writes the caller's
 * settings only after the whole list and the final cross-checks pass. helpText() holds the usage
 * text printed for --help.
 */
#include "sim/SimOptions.h"

#include <optional>

namespace zudezir::sim {

namespace {

// One accepted spelling of a step, used by both --fault and --alter-at.
struct StepName
{
    const char *name;
    Step step;
};

// Matched case-insensitively. "contact" and "entry" are aliases of the longer names, so one step
// can appear twice.
constexpr StepName StepNames[] = {
    {"wake", Step::Wake},
    {"bios-contact", Step::BiosContact},
    {"contact", Step::BiosContact},
    {"presence", Step::Presence},
    {"identify", Step::Identify},
    {"config", Step::Config},
    {"bios-entry", Step::BiosEntry},
    {"entry", Step::BiosEntry},
    {"download", Step::DownloadRequest},
    {"access", Step::Access},
    {"record", Step::Record},
};

struct KindName
{
    const char *name;
    FaultKind kind;
};

// Short and long spellings map to the same kind, so "wrong" and "wrong-byte" are interchangeable.
constexpr KindName KindNames[] = {
    {"silence", FaultKind::Silence},        {"wrong", FaultKind::WrongByte},
    {"wrong-byte", FaultKind::WrongByte},   {"extra", FaultKind::ExtraBytes},
    {"extra-bytes", FaultKind::ExtraBytes}, {"late", FaultKind::Late},
    {"drop", FaultKind::DropLink},          {"drop-link", FaultKind::DropLink},
};

// A whole decimal number from min upwards; nothing else, no sign, no blanks.
std::optional<int> number(QStringView text, int min)
{
    // The leading-digit check keeps out a sign, which toInt would otherwise accept, so "-1" and
    // "+5" fail here. toInt's own check rejects trailing text such as "12a" and values beyond int.
    if (text.isEmpty() || !text.front().isDigit()) return std::nullopt;
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (!ok || n < min) return std::nullopt;
    return n;
}

// A byte, decimal or 0x hexadecimal.
std::optional<int> byteValue(QStringView text)
{
    bool ok = false;
    int n = -1;
    // "0x" may be either case. The digits must start with a letter or number, so "0x" alone fails.
    // toInt in base 16 rejects letters beyond F.
    if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        const QStringView digits = text.mid(2);
        if (!digits.isEmpty() && digits.front().isLetterOrNumber()) n = digits.toInt(&ok, 16);
    } else if (!text.isEmpty() && text.front().isDigit()) {
        n = text.toInt(&ok, 10);
    }
    // n starts at -1 and ok at false, so text matching neither form fails. Example: "0xFF" and
    // "255" both give 255, while "0x100" gives 256 and is rejected.
    if (!ok || n < 0 || n > 255) return std::nullopt;
    return n;
}

// STEP or record:N, for --alter-at.
QString parseAlterationPoint(QStringView text, FileAlteration &alteration)
{
    // split always yields at least one part, even for empty text, so at(0) is valid.
    const QList<QStringView> parts = text.split(u':');
    for (const StepName &s : StepNames) {
        // On the first matching name the step is set. A bare step succeeds. "record:N" is accepted
        // only for the record step. Anything else leaves the loop and reports the error, so
        // "access:3" fails while "record:3" sets record 3.
        if (parts.at(0).compare(QLatin1String(s.name), Qt::CaseInsensitive) != 0) continue;
        alteration.step = s.step;
        if (parts.size() == 1) return {};
        if (parts.size() == 2 && s.step == Step::Record) {
            if (const std::optional<int> n = number(parts.at(1), 0)) {
                alteration.record = *n;
                return {};
            }
        }
        break;
    }
    return QStringLiteral("--alter-at: expected STEP or record:N, not \"%1\"").arg(text);
}

// overwrite:SOURCE, rename:SOURCE or delete, for --alter.
QString parseAlteration(const QString &text, FileAlteration &alteration)
{
    // Only the first colon separates HOW from SOURCE, so "rename:/tmp/a:b" gives SOURCE
    // "/tmp/a:b".
    const qsizetype colon = text.indexOf(u':');
    const QString how = colon < 0 ? text : text.left(colon);
    const QString source = colon < 0 ? QString() : text.mid(colon + 1);
    // "delete" must carry no colon at all, so "delete:" is refused. overwrite and rename need a
    // non-empty SOURCE.
    if (how == u"delete" && colon < 0) {
        alteration.how = FileAlteration::How::Delete;
    } else if (how == u"overwrite" && !source.isEmpty()) {
        alteration.how = FileAlteration::How::Overwrite;
    } else if (how == u"rename" && !source.isEmpty()) {
        alteration.how = FileAlteration::How::Rename;
    } else {
        return QStringLiteral("--alter: expected overwrite:FILE, rename:FILE or delete, not "
                              "\"%1\"")
            .arg(text);
    }
    // Also clears any SOURCE left by an earlier --alter when the last one is delete.
    alteration.source = source;
    return {};
}

} // namespace

QString parseFault(QStringView text, Fault &fault)
{
    const QList<QStringView> parts = text.split(u':');
    // At least STEP and KIND are needed. "record" alone fails here.
    if (parts.size() < 2) return QStringLiteral("fault \"%1\": expected STEP:KIND").arg(text);
    // Works on a default Fault (every record, 400 ms, always), and writes it to the caller only at
    // the end, after every part has parsed.
    Fault f;
    bool found = false;
    // The loop does not stop at a match. The names are distinct, so at most one matches.
    for (const StepName &s : StepNames) {
        if (parts.at(0).compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) {
            f.step = s.step;
            found = true;
        }
    }
    if (!found) return QStringLiteral("fault \"%1\": unknown step \"%2\"").arg(text, parts.at(0));
    found = false;
    for (const KindName &k : KindNames) {
        if (parts.at(1).compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0) {
            f.kind = k.kind;
            found = true;
        }
    }
    if (!found) return QStringLiteral("fault \"%1\": unknown kind \"%2\"").arg(text, parts.at(1));

    // Bare numbers fill the record number (record step) and then the delay
    // (late kind), in that order.
    QList<int *> positional;
    // Record comes before the delay, so "record:late:2:800" sets record 2 and 800 ms, while
    // "download:late:400" sets only the delay.
    if (f.step == Step::Record) positional.append(&f.record);
    if (f.kind == FaultKind::Late) positional.append(&f.lateMs);
    for (qsizetype i = 2; i < parts.size(); ++i) {
        const QStringView arg = parts.at(i);
        const qsizetype eq = arg.indexOf(u'=');
        const QStringView key = eq < 0 ? QStringView() : arg.left(eq);
        const QStringView value = eq < 0 ? arg : arg.mid(eq + 1);
        int *target = nullptr;
        int min = 0;
        if (eq < 0) {
            // A bare number with no slot left is an error, so "record:silence:5:6" fails on the 6.
            if (positional.isEmpty())
                return QStringLiteral("fault \"%1\": unexpected \"%2\"").arg(text, arg);
            target = positional.takeFirst();
        } else if (key == u"times") {
            target = &f.times;
            // times=0 is refused, since a count of 0 would never fire.
            min = 1;
        } else if (key == u"record" && f.step == Step::Record) {
            target = &f.record;
            // A named value takes its slot out of the positional list, so a later bare number
            // fills the next one. "record:late:ms=900:3" gives 900 ms and record 3.
            positional.removeAll(target);
        } else if (key == u"ms" && f.kind == FaultKind::Late) {
            target = &f.lateMs;
            positional.removeAll(target);
        } else {
            return QStringLiteral("fault \"%1\": unexpected \"%2\"").arg(text, arg);
        }
        // record and ms accept 0 and up. The minimum is 1 only for times.
        const std::optional<int> n = number(value, min);
        if (!n) return QStringLiteral("fault \"%1\": bad number \"%2\"").arg(text, value);
        *target = *n;
    }
    fault = f;
    return {};
}

QString parseArguments(const QStringList &args, SimSettings &settings)
{
    // Works on a local copy, so the caller's settings stay untouched on any error.
    SimSettings s;
    bool refuseTimesGiven = false;
    bool alterAtGiven = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args.at(i);
        QString value;
        bool hasValue = false;
        // The inline value is split off only for names starting with "--". "--speed=19200" gives
        // name "--speed" and value "19200", while "-h=x" stays whole and ends as an unknown
        // option.
        if (const qsizetype eq = name.indexOf(u'='); name.startsWith(u"--") && eq > 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
            hasValue = true;
        }
        // Without an inline value, the next argument is consumed as the value even if it starts
        // with "--". This advances i, so the outer loop skips it.
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args.at(++i);
            return true;
        };
        // Flags refuse an inline value, so "--bios=1" is an error.
        auto flag = [&](bool &target) -> QString {
            if (hasValue) return QStringLiteral("%1 takes no value").arg(name);
            target = true;
            return {};
        };
        auto integer = [&](int &target, int min) -> QString {
            if (!takeValue()) return QStringLiteral("%1 needs a value").arg(name);
            const std::optional<int> n = number(value, min);
            if (!n) return QStringLiteral("%1: bad number \"%2\"").arg(name, value);
            target = *n;
            return {};
        };

        QString error;
        if (name == u"--help" || name == u"-h") {
            error = flag(s.help);
        } else if (name == u"--speed") {
            error = integer(s.model.speed, 1);
        } else if (name == u"--id") {
            if (!takeValue()) error = QStringLiteral("--id needs a value");
            // The text is taken as given. A terminator is present only if the argument contains
            // one.
            s.model.id = value.toLatin1();
        } else if (name == u"--config") {
            if (!takeValue()) {
                error = QStringLiteral("--config needs a value");
            } else if (const std::optional<int> b = byteValue(value)) {
                s.model.config = quint8(*b);
            } else {
                error = QStringLiteral("--config: bad byte \"%1\"").arg(value);
            }
        } else if (name == u"--bios") {
            error = flag(s.model.bios);
        } else if (name == u"--finish-after") {
            error = integer(s.model.finishAfter, 1);
        } else if (name == u"--refuse-record") {
            error = integer(s.model.refuseRecord, 0);
        } else if (name == u"--refuse-times") {
            // refuseTimesGiven records an explicit count, including 0, which turns the refusal
            // off.
            error = integer(s.model.refuseTimes, 0);
            refuseTimesGiven = true;
        } else if (name == u"--drop-after") {
            error = integer(s.model.dropAfterRecord, 0);
        } else if (name == u"--fault") {
            // Faults are kept in command-line order, the order in which firingFault tries them.
            Fault f;
            if (!takeValue())
                error = QStringLiteral("--fault needs a value");
            else if (error = parseFault(value, f); error.isEmpty())
                s.model.faults.append(f);
        } else if (name == u"--pace") {
            error = flag(s.pace);
        } else if (name == u"--log") {
            // An empty value is refused, whether given inline or as the next argument.
            if (!takeValue() || value.isEmpty()) error = QStringLiteral("--log needs a file name");
            s.logPath = value;
        } else if (name == u"--tap") {
            if (!takeValue() || value.isEmpty()) error = QStringLiteral("--tap needs a path");
            s.tapPath = value;
        } else if (name == u"--adapter-latency") {
            // Minimum 1 ms.
            error = integer(s.adapterLatencyMs, 1);
        } else if (name == u"--link") {
            if (!takeValue() || value.isEmpty()) error = QStringLiteral("--link needs a path");
            s.linkPath = value;
        } else if (name == u"--alter-at") {
            error = takeValue() ? parseAlterationPoint(value, s.alteration)
                                : QStringLiteral("--alter-at needs a value");
            alterAtGiven = true;
        } else if (name == u"--alter") {
            error = takeValue() ? parseAlteration(value, s.alteration)
                                : QStringLiteral("--alter needs a value");
        } else if (name == u"--alter-file") {
            if (!takeValue() || value.isEmpty())
                error = QStringLiteral("--alter-file needs a file name");
            s.alteration.target = value;
        } else {
            // Reports the argument as written, including any "=value".
            error = QStringLiteral("unknown option \"%1\"").arg(args.at(i));
        }
        if (!error.isEmpty()) return error;
    }
    // --refuse-record alone refuses that record once. "--refuse-record 2" refuses record 2 the
    // first time it arrives.
    if (s.model.refuseRecord >= 0 && !refuseTimesGiven) s.model.refuseTimes = 1;
    const bool alterGiven = s.alteration.how != FileAlteration::How::None;
    // All three alteration options are required together or none at all. For example, --alter
    // delete with --alter-file f but no --alter-at is refused, as is --alter-file alone.
    if (alterGiven != alterAtGiven || alterGiven == s.alteration.target.isEmpty())
        return QStringLiteral("--alter, --alter-at and --alter-file go together");
    settings = s;
    return {};
}

QString helpText()
{
    // The raw string keeps the line breaks as shown. The defaults it quotes (9600, 0x03, 400 ms,
    // 0.75 s) are those of Options and Fault, and the step and kind names are those of the tables
    // above.
    return QStringLiteral(
        R"(Usage: zudezir-printer-sim [options]

Serves a simulated printer on a pseudo-terminal. The slave device path is
printed on the first line of standard output; open it as the printer's serial
port. The simulator keeps the slave open itself, so the line stays up while
the program closes and reopens its port; the line starts raw at the printer's
speed.

The line settings the program sets on the port (speed, RTS/CTS, XON/XOFF) are
read back each time bytes arrive: bytes at a speed the printer does not listen
at are not understood. The pty does not say which settings bytes were written
with, so bytes written just before the settings change may be taken with the
new ones if the simulator reads them late; with --tap the writer says it
itself, for every byte. Linux ptys always keep 8 data bits and no parity. Bytes the simulator sends while the program has its port
closed stay waiting for the next open (a real port would lose them).

The printer:
  Normal firmware, at --speed:
    NUL            ignored (step wake; noticed at any speed)
    CAN            ignored
    ESC "I"        answered with the identification text (--id), nothing
                   appended: a real printer ends it with CR, which the
                   program does not show (step identify)
    ESC "v"        answered with one byte, 0x00 (step presence)
    GS "S" "f" FS  answered on the FS with the configuration byte (--config)
                   (step config)
    GS "B" 134     enters the BIOS monitor (step bios-entry)
  BIOS monitor, at 57600,N,8,1 only:
    CAN            echoed (step bios-contact)
    ESC            ignored
    "M"            answered "M" (step download); then 13 bytes of access
                   sequence, answered 3 when right, 0x15 when wrong (step
                   access); then 13-byte records, each answered 0 when it
                   passes the checksum after descrambling with the key
                   register for that record, 1 when not (step record).
                   Records are numbered from 0 in the download.
    A byte at another speed sends the monitor back to waiting for "M"; so
    does a silence of 0.75 s or more inside the access sequence or the
    records: an abandoned download is given up, and the search's wake-up
    and its pause of one second find the monitor echoing CAN again.
    After answering 254 the printer restarts its normal firmware.

Options:
  --speed N             speed of the normal firmware (default 9600)
  --id TEXT             identification text, sent exactly as given, its
                        terminator included (default "ZUDEZIR TEST PRINTER
                        V1.0" and CR)
  --config BYTE         configuration byte, decimal or 0x.. (default 0x03)
  --bios                start in the BIOS monitor
  --finish-after N      answer 254 instead of 0 to the N-th accepted record
  --refuse-record N     refuse record N (answer 1) ...
  --refuse-times K      ... the first K times it arrives (default 1)
  --drop-after N        after answering record N, hang up the line (close the
                        pty master) and exit with status 0; the answer is
                        given up to 2 s to be read first
  --fault STEP:KIND[:ARG...]
                        change one step's answer; may be repeated. STEP is
                        wake, bios-contact, presence, identify, config,
                        bios-entry, download, access or record. KIND is
                          silence  no answer
                          wrong    one wrong byte (0x41 for download, 0x07 for
                                   access, 0x01 for a record, else 0x2A)
                          extra    the right answer followed by 0x55 0xAA
                          late     the right answer, delayed (default 400 ms)
                          drop     no answer; hang up and exit with status 0
                                   (as --drop-after)
                        A step answered by silence, a wrong byte or a drop does
                        not take effect (record not accepted, access not
                        granted, BIOS monitor not entered).
                        ARGs: bare numbers give the record number (record step,
                        default every record) and then the delay in ms (late);
                        or record=N, ms=N, and times=K (fire only K times,
                        default always).
                        Examples: record:silence:5  download:late:400
                                  record:late:2:800  access:wrong:times=1
  --pace                deliver bytes no faster than the line would: each byte
                        takes 10 bits / speed seconds, in both directions
  --log FILE            log every byte received, one line per run of bytes at
                        the same line settings, e.g.
                        "57600,N,8,1 hs=0: 1B 4D"; hs is 0 none, 1 XON/XOFF,
                        2 RTS/CTS. Written as bytes arrive. The writer's
                        requests for low latency, reported by the line tap,
                        come between them: "# low latency on" (or "off", or
                        "asked for, not granted").
  --link PATH           make a symlink PATH to the slave device (removed on
                        exit)
  --tap PATH            take the line settings of every byte from the writer's
                        own reports, received on a Unix datagram socket made
                        at PATH (removed on exit). The writer reports through
                        the line tap library, preloaded into it with
                        LD_PRELOAD=libzudezir-linetap.so and
                        ZUDEZIR_LINETAP=PATH. Bytes no writer reported are
                        taken with the settings in force, as without --tap.
  --adapter-latency MS  answer through a USB serial adapter whose latency timer
                        is MS milliseconds, as an FTDI chip's: every byte sent
                        to the program is held until MS ms have passed since
                        the first byte held, then all go together. Once the
                        program has asked the driver for low latency (reported
                        by the line tap, see --tap) the timer is 1 ms.
  --alter HOW --alter-at WHEN --alter-file FILE
                        change FILE once, just before the printer answers WHEN
                        (a STEP as for --fault, or record:N), so that a test
                        can change a firmware file after the program checked
                        it at an exact point of the dialogue. HOW is
                          overwrite:SOURCE  SOURCE's bytes written over FILE
                                            in place, FILE then cut to their
                                            length
                          rename:SOURCE     SOURCE renamed over FILE
                          delete            FILE removed
  --help                this text

SIGTERM, SIGINT or SIGHUP end the simulator; it then takes in and logs what
was written to it up to then, removes the link and exits 0.
)");
}

} // namespace zudezir::sim
