// A model of the printer at the far end of the serial cable, for tests and for
// the printer simulator. It is a pure state machine: no I/O, no clock. It is
// fed the bytes the program writes, each chunk with the line settings the
// program had in force, and answers with the bytes the printer would send.
//
// Normal firmware (listens at Options::speed, 8N1):
//   NUL                  ignored (step Wake; noticed at any speed)
//   CAN                  ignored
//   ESC "I"              answered with the identification text Options::id,
//                        exactly, nothing appended (step Identify); a real
//                        printer ends it with CR, which is not shown
//                        (the default does the same)
//   ESC "v"              answered with one byte, 0x00 (step Presence)
//   GS "S" "f" FS        answered on the FS with Options::config (step Config)
//   GS "B" 134           enters the BIOS monitor, no answer (step BiosEntry)
//   Bytes at any other speed or framing are not understood: they are dropped
//   and the command being parsed is forgotten.
//
// BIOS monitor (listens at 57600,N,8,1 only; Options::bios starts there):
//   CAN                  echoed (step BiosContact)
//   ESC                  ignored
//   "M"                  answered with "M" (step DownloadRequest); the next 13
//                        bytes are the access sequence
//   access sequence      answered with 3 when right (then records follow),
//                        0x15 when wrong (back to waiting for "M") (step Access)
//   record, 13 bytes     answered with 0 when it passes the checksum after
//                        descrambling with the key register in the state for
//                        that record, 1 when it fails (step Record). Record n
//                        is checked with the register after 29 * n advances;
//                        the register moves on only past accepted records.
//   Inside the download every 13 bytes make a record; a byte at another speed
//   sends the monitor back to waiting for "M" (a new BIOS entry command sent
//   at the detection speed thus restarts the dialogue). So does a silence of
//   Options::downloadTimeoutMs or more inside the access sequence or the
//   records (when the bytes come with their time): a download that the
//   program abandoned (interrupted, failed, or ended without the printer's
//   confirmation) is given up, and the search's wake-up byte, followed by
//   its pause of one second, brings the monitor back to where it echoes CAN.
//   The program never pauses that long inside a download: its longest wait
//   there is one input wait (about 0.3 s).
//   Answering 254 (see Options::finishAfter) ends the download: the printer
//   restarts its normal firmware at Options::speed.
//
// Faults change one step's answer: Silence (no answer), WrongByte (one byte
// other than the right answer: 0x41 for "M", 0x07 for the access sequence,
// 0x01 for a record, 0x2A otherwise; 0x2A also when the usual one would equal
// the right answer), ExtraBytes (the right answer followed by 0x55 0xAA), Late
// (the right answer, Fault::lateMs after the byte that caused it), DropLink
// (no answer, and the link is dropped). A step whose answer is withheld or
// wrong does not take effect: a record is not accepted, access is not granted,
// the download request is not taken, the BIOS monitor is not entered. Late and
// ExtraBytes answers take effect as usual.
//
// Once the link is dropped nothing more is answered; received bytes are still
// logged.
//
// The model never looks at the handshaking: it is only logged. A byte's line
// settings are those the program had in force when it wrote it; the model
// does not care how the bytes are cut into calls of receive().
#pragma once

#include "firmware/Scramble.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>

namespace zudezir::sim {

// The line settings in force on the program's side when a byte was written.
struct Line
{
    int baud = 9600;
    int handshaking = 0; // 0 none, 1 XON/XOFF, 2 hardware
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;

    // Same speed and framing: whether a receiver set to one understands bytes
    // sent with the other. Handshaking does not change the bytes.
    bool sameFraming(const Line &other) const
    {
        return baud == other.baud && parity == other.parity && dataBits == other.dataBits &&
               stopBits == other.stopBits;
    }
    friend bool operator==(const Line &, const Line &) = default;
};

// "57600,N,8,1 hs=0"
QByteArray describeLine(const Line &line);

struct Reply
{
    QByteArray bytes;
    int delayMs = 0; // counted from the byte that caused the reply
};

enum class Step {
    Wake,
    BiosContact,
    Presence,
    Identify,
    Config,
    BiosEntry,
    DownloadRequest,
    Access,
    Record
};

enum class FaultKind { Silence, WrongByte, ExtraBytes, Late, DropLink };

struct Fault
{
    Step step = Step::Record;
    FaultKind kind = FaultKind::Silence;
    int record = -1; // Record step only: which record (0-based), -1 every record
    int lateMs = 400;
    int times = -1; // how often it fires, -1 always
};

struct Options
{
    int speed = 9600;
    QByteArray id = "ZUDEZIR TEST PRINTER V1.0\r";
    quint8 config = 0x03;
    bool bios = false;           // start in the BIOS monitor
    int finishAfter = -1;        // the finishAfter-th accepted record is answered 254; < 1 never
    int refuseRecord = -1;       // record (0-based) refused with 1 ...
    int refuseTimes = 0;         // ... the first refuseTimes times it arrives
    int dropAfterRecord = -1;    // after answering this record (0-based) the link drops
    int downloadTimeoutMs = 750; // silence that ends an unfinished download
    QList<Fault> faults;
};

inline constexpr int BiosBaud = 57600;
inline constexpr quint8 PresenceAnswer = 0x00;
inline constexpr quint8 AccessGranted = 3;
inline constexpr quint8 AccessRefused = 0x15;
inline constexpr quint8 RecordAccepted = 0;
inline constexpr quint8 RecordRefused = 1;
inline constexpr quint8 DownloadComplete = 254;

class PrinterModel
{
public:
    explicit PrinterModel(Options o = {});

    // Takes the bytes as a stream: feeding them one at a time or in chunks
    // gives the same answers. atMs is when the bytes reached the printer, on
    // any clock that counts milliseconds; -1 when unknown (no silence is
    // then ever seen).
    QList<Reply> receive(QByteArrayView bytes, const Line &line, qint64 atMs = -1);

    bool linkDropped() const { return m_dropped; }
    bool inBiosMonitor() const { return m_mode != Mode::Firmware; }
    int recordsAccepted() const { return m_recordsAccepted; }

    struct LogEntry
    {
        Line line;
        QByteArray bytes;
    };
    // Every byte received, consecutive bytes at the same line settings merged.
    const QList<LogEntry> &log() const { return m_log; }
    QByteArray receivedBytes() const;

    static QByteArray accessSequence();

    // Called with every step the printer is about to answer, and for a record
    // its number (0-based, the records accepted so far), before the answer
    // is made: lets a test change the world at an exact point of the
    // dialogue, the program then waiting for that answer.
    void setBeforeAnswer(std::function<void(Step step, int record)> hook)
    {
        m_beforeAnswer = std::move(hook);
    }

private:
    enum class Mode { Firmware, BiosIdle, BiosAccess, BiosRecords };
    enum class Parse { Idle, Esc, Gs, GsS, GsSf, GsB };

    Line listening() const;
    void take(quint8 byte, const Line &line, QList<Reply> &out);
    void takeFirmware(quint8 byte, QList<Reply> &out);
    void takeBios(quint8 byte, QList<Reply> &out);
    void takeRecord(QList<Reply> &out);
    // Answers a step: applies a matching fault to the right answer. Returns
    // whether the step takes effect.
    bool answer(Step step, const QByteArray &right, QList<Reply> &out);
    const Fault *firingFault(Step step);

    Options m_options;
    Mode m_mode = Mode::Firmware;
    Parse m_parse = Parse::Idle;
    QByteArray m_collected; // access sequence or record being received
    firmware::KeyRegister m_key;
    int m_recordsAccepted = 0;
    int m_refusalsLeft = 0;
    bool m_dropped = false;
    QList<int> m_faultUsesLeft;
    qint64 m_lastByteMs = -1;
    QList<LogEntry> m_log;
    std::function<void(Step, int)> m_beforeAnswer;
};

} // namespace zudezir::sim
