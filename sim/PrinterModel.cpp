/*
 * Runs the printer state machine declared in the header. receive() logs each byte under its line
 * settings and applies the download silence timeout. It then passes every byte to take(), which
 * drops bytes at the wrong framing and otherwise hands them to the firmware command parser or the
 * BIOS monitor. Every answer goes through answer(), which calls the before-answer hook, lets
 * firingFault() pick a fault, and reports whether the step takes effect. Callers change mode only
 * when it does. The mode, parse state, partial record buffer, key register and per-fault remaining
 * uses persist between calls.
 */
#include "sim/PrinterModel.h"

#include <algorithm>
#include <utility>

namespace zudezir::sim {

namespace {

constexpr quint8 Nul = 0x00;
constexpr quint8 Esc = 0x1B;
constexpr quint8 Gs = 0x1D;
constexpr quint8 Fs = 0x1C;
constexpr quint8 Can = 0x18;
// Third byte of GS "B", the command that enters the BIOS monitor.
constexpr quint8 BiosEntryByte = 134;
// Fallback wrong answer for steps without a usual one, and the substitute when the usual one
// equals the right answer.
constexpr quint8 NoiseByte = 0x2A;

// Handshaking is 0 here only to fill the field: sameFraming ignores it.
const Line BiosLine{BiosBaud, 0, 'N', 8, 1};

// The byte a WrongByte fault sends for a step. answer() swaps it out when it equals the right
// answer.
quint8 usualWrongByte(Step step)
{
    switch (step) {
    case Step::DownloadRequest:
        return 0x41;
    case Step::Access:
        return 0x07;
    case Step::Record:
        return 0x01;
    default:
        return NoiseByte;
    }
}

} // namespace

QByteArray describeLine(const Line &line)
{
    // Example: Line{57600, 0, 'N', 8, 1} gives "57600,N,8,1 hs=0".
    return QByteArray::number(line.baud) + ',' + line.parity + ',' +
           QByteArray::number(line.dataBits) + ',' + QByteArray::number(line.stopBits) +
           " hs=" + QByteArray::number(line.handshaking);
}

PrinterModel::PrinterModel(Options o) : m_options(std::move(o))
{
    m_mode = m_options.bios ? Mode::BiosIdle : Mode::Firmware;
    // Refusals are also rearmed at each granted access, so refuseTimes counts per download.
    m_refusalsLeft = m_options.refuseTimes;
    // m_faultUsesLeft matches m_options.faults index for index, which firingFault relies on. A
    // times of -1 is copied as -1 and never runs out.
    for (const Fault &f : std::as_const(m_options.faults))
        m_faultUsesLeft.append(f.times);
}

QByteArray PrinterModel::accessSequence()
{
    // Thirteen bytes, the same count takeBios collects before it compares.
    static const quint8 bytes[] = {94, 145, 39, 196, 11, 232, 115, 58, 214, 24, 175, 98, 157};
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

QByteArray PrinterModel::receivedBytes() const
{
    // Concatenates every log entry, whatever its line settings.
    QByteArray all;
    for (const LogEntry &e : m_log)
        all += e.bytes;
    return all;
}

QList<Reply> PrinterModel::receive(QByteArrayView bytes, const Line &line, qint64 atMs)
{
    QList<Reply> out;
    // The silence check runs before the new bytes are parsed. With the default 750 ms, a previous
    // byte at 1000 and a chunk at 1750 send the monitor back to waiting for "M", and that chunk is
    // parsed from there. All bytes of one chunk share atMs.
    if (atMs >= 0) {
        const bool inDownload = m_mode == Mode::BiosAccess || m_mode == Mode::BiosRecords;
        if (inDownload && m_lastByteMs >= 0 && atMs - m_lastByteMs >= m_options.downloadTimeoutMs) {
            m_mode = Mode::BiosIdle;
            m_collected.clear();
        }
        m_lastByteMs = atMs;
    }
    for (char c : bytes) {
        // A new entry starts whenever any Line field differs, handshaking included, although
        // parsing ignores handshaking.
        if (m_log.isEmpty() || !(m_log.last().line == line)) m_log.append({line, {}});
        m_log.last().bytes.append(c);
        // After a drop, bytes are still logged but never parsed.
        if (!m_dropped) take(static_cast<quint8>(c), line, out);
    }
    return out;
}

Line PrinterModel::listening() const
{
    return inBiosMonitor() ? BiosLine : Line{m_options.speed, 0, 'N', 8, 1};
}

void PrinterModel::take(quint8 byte, const Line &line, QList<Reply> &out)
{
    const bool inBios = inBiosMonitor();
    if (!line.sameFraming(listening())) {
        // Garbage to the UART. Only the wake-up NUL gets through: it needs no
        // decoding, the line just goes low for a while.
        m_parse = Parse::Idle;
        // Wrong framing abandons a download, back to waiting for "M". In the firmware only the
        // partial command is lost.
        if (inBios) m_mode = Mode::BiosIdle;
        m_collected.clear();
        if (byte == Nul) answer(Step::Wake, {}, out);
        return;
    }
    if (inBios)
        takeBios(byte, out);
    else
        takeFirmware(byte, out);
}

void PrinterModel::takeFirmware(quint8 byte, QList<Reply> &out)
{
    // The parse state is reset to Idle up front. A byte that does not continue a command therefore
    // leaves the parser idle unless the code below the switch starts a new command.
    const Parse state = std::exchange(m_parse, Parse::Idle);
    switch (state) {
    case Parse::Esc:
        if (byte == 'I') {
            answer(Step::Identify, m_options.id, out);
            return;
        }
        if (byte == 'v') {
            answer(Step::Presence, QByteArray(1, char(PresenceAnswer)), out);
            return;
        }
        break;
    case Parse::Gs:
        if (byte == 'S') {
            m_parse = Parse::GsS;
            return;
        }
        if (byte == 'B') {
            m_parse = Parse::GsB;
            return;
        }
        break;
    case Parse::GsS:
        if (byte == 'f') {
            m_parse = Parse::GsSf;
            return;
        }
        break;
    case Parse::GsSf:
        if (byte == Fs) {
            answer(Step::Config, QByteArray(1, char(m_options.config)), out);
            return;
        }
        break;
    case Parse::GsB:
        if (byte == BiosEntryByte) {
            // The monitor is entered only when the answer takes effect. A faulted entry leaves the
            // printer in the firmware with the parser idle.
            if (answer(Step::BiosEntry, {}, out)) m_mode = Mode::BiosIdle;
            return;
        }
        break;
    case Parse::Idle:
        break;
    }
    // Not the continuation of a command: the byte may start a new one.
    if (byte == Esc)
        m_parse = Parse::Esc;
    else if (byte == Gs)
        m_parse = Parse::Gs;
    else if (byte == Nul && state == Parse::Idle)
        answer(Step::Wake, {}, out);
}

void PrinterModel::takeBios(quint8 byte, QList<Reply> &out)
{
    switch (m_mode) {
    case Mode::BiosIdle:
        // ESC and every other byte are ignored while waiting.
        if (byte == Can) {
            answer(Step::BiosContact, QByteArray(1, char(Can)), out);
        } else if (byte == 'M') {
            if (answer(Step::DownloadRequest, "M", out)) {
                m_mode = Mode::BiosAccess;
                m_collected.clear();
            }
        } else if (byte == Nul) {
            answer(Step::Wake, {}, out);
        }
        return;
    case Mode::BiosAccess:
        m_collected.append(char(byte));
        // Nothing is judged until the full count is in, so a wrong sequence is refused only after
        // its last byte.
        if (m_collected.size() < qsizetype(firmware::RecordSize)) return;
        {
            const bool right = m_collected == accessSequence();
            m_collected.clear();
            const bool effect = answer(
                Step::Access, QByteArray(1, char(right ? AccessGranted : AccessRefused)), out);
            // A right sequence whose answer was faulted still goes back to waiting for "M". On
            // success the key register and counters restart for a fresh download.
            if (right && effect) {
                m_mode = Mode::BiosRecords;
                m_key = firmware::KeyRegister();
                m_recordsAccepted = 0;
                m_refusalsLeft = m_options.refuseTimes;
            } else {
                m_mode = Mode::BiosIdle;
            }
        }
        return;
    case Mode::BiosRecords:
        m_collected.append(char(byte));
        // takeRecord clears the buffer, so each record starts empty.
        if (m_collected.size() == qsizetype(firmware::RecordSize)) takeRecord(out);
        return;
    case Mode::Firmware:
        return;
    }
}

void PrinterModel::takeRecord(QList<Reply> &out)
{
    firmware::Record stored{};
    std::copy(m_collected.cbegin(), m_collected.cend(), stored.begin());
    m_collected.clear();

    // The index is the count of accepted records. A refused record resent arrives under the same
    // index and is checked with the same key.
    const int index = m_recordsAccepted;
    bool accepted = firmware::checksumMatches(firmware::descramble(stored, m_key));
    // A forced refusal overrides a checksum pass. refuseTimes counts arrivals of that one index.
    if (index == m_options.refuseRecord && m_refusalsLeft > 0) {
        --m_refusalsLeft;
        accepted = false;
    }
    // finishAfter counts accepted records from 1: a finishAfter of 3 ends the download on index 2.
    const bool finishing =
        accepted && m_options.finishAfter >= 1 && index + 1 == m_options.finishAfter;
    const quint8 right = !accepted ? RecordRefused : finishing ? DownloadComplete : RecordAccepted;
    // A withheld or wrong answer cancels acceptance, so the key does not advance.
    if (!answer(Step::Record, QByteArray(1, char(right)), out)) accepted = false;
    if (accepted) {
        m_key.advanceRecord();
        ++m_recordsAccepted;
        if (finishing) {
            m_mode = Mode::Firmware;
            m_parse = Parse::Idle;
        }
    }
    // The drop comes after the answer is already in out, and whether or not the record was
    // accepted.
    if (index == m_options.dropAfterRecord) m_dropped = true;
}

bool PrinterModel::answer(Step step, const QByteArray &right, QList<Reply> &out)
{
    // The hook runs before any fault is chosen, and sees the records accepted so far.
    if (m_beforeAnswer) m_beforeAnswer(step, m_recordsAccepted);
    const Fault *fault = firingFault(step);
    if (!fault) {
        // An empty right answer, as for Wake or BiosEntry, produces no reply.
        if (!right.isEmpty()) out.append({right, 0});
        return true;
    }
    switch (fault->kind) {
    case FaultKind::Silence:
        return false;
    case FaultKind::WrongByte: {
        // The wrong answer must never be mistaken for the right one.
        QByteArray wrong(1, char(usualWrongByte(step)));
        // Example: a refused record's right answer is 0x01, the same as the usual wrong byte, so
        // 0x2A is sent instead. 0x3F is used only if 0x2A also matches.
        for (quint8 other : {NoiseByte, quint8(0x3F)}) {
            if (wrong != right) break;
            wrong = QByteArray(1, char(other));
        }
        out.append({wrong, 0});
        return false;
    }
    case FaultKind::ExtraBytes:
        // When the right answer is empty, only 0x55 0xAA is sent.
        out.append({right + QByteArray("\x55\xAA", 2), 0});
        return true;
    case FaultKind::Late:
        if (!right.isEmpty()) out.append({right, fault->lateMs});
        return true;
    case FaultKind::DropLink:
        m_dropped = true;
        return false;
    }
    return true;
}

const Fault *PrinterModel::firingFault(Step step)
{
    for (qsizetype i = 0; i < m_options.faults.size(); ++i) {
        const Fault &f = m_options.faults.at(i);
        // Faults are tried in the order given. The first eligible one fires, so a later fault for
        // the same step waits until the earlier ones run out.
        if (f.step != step || m_faultUsesLeft.at(i) == 0) continue;
        // The record filter compares against the records accepted so far, the same number passed
        // to the hook.
        if (step == Step::Record && f.record >= 0 && f.record != m_recordsAccepted) continue;
        // A count of -1 is never decremented.
        if (m_faultUsesLeft.at(i) > 0) --m_faultUsesLeft[i];
        return &f;
    }
    return nullptr;
}

} // namespace zudezir::sim
