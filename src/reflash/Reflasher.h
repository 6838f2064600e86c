// The reflash: puts the printer into its BIOS monitor, asks it for a
// download, unlocks it with the access sequence and sends the firmware file
// record by record, each record answered by one byte.
//
// The procedure knows nothing about widgets. It tells whoever drives it (the
// Step 3 screen, the command-line tool) what to show through ReflashView.
#pragma once

#include "session/Session.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace zudezir::firmware {
struct CheckedFirmware;
}

namespace zudezir::reflash {

// What the reflash tells the Step 3 screen (or the command-line tool); every
// call has an empty default.
class ReflashView
{
public:
    virtual ~ReflashView() = default;
    // Busy state.
    virtual void enterBusy() {}
    virtual void setProgressVisible(bool /*visible*/) {}
    virtual void setProgressMaximum(int /*maximum*/) {}
    virtual void setProgressValue(int /*value*/) {}
    // After every acknowledged record: the whole percentage of the progress
    // maximum (the Percent caption shows it as " 42%") and how many records
    // the printer has acknowledged so far.
    virtual void setProgress(int /*percent*/, qint64 /*acknowledgedRecords*/) {}
    // One of the error codes ("Error code: #0001" ...): the Error state and a
    // modal message box with the message; the port is already closed.
    virtual void showErrorCode(const QString & /*message*/) {}
    // Transfer failure state; port and file are closed.
    virtual void transferError() {}
    // Finish with the printer's confirmation.
    virtual void finishConfirmed() {}
    // Finish at the end of the file, without confirmation.
    virtual void finishEndOfFile() {}
    // The port or the file failed (port busy or gone, file missing,
    // unreadable or changed since its check); port and file are closed. The
    // screen shows the Error state (transferStarted false) or the Transfer
    // failure state (true) with a message box naming the reason, a plain
    // sentence.
    virtual void platformError(const QString & /*reason*/, bool /*transferStarted*/) {}
    // Asked between two records (and before each phase of the download): true
    // ends the reflash there, with every record sent so far whole on the
    // line. The wizard never asks; the command-line tool does on a signal.
    virtual bool stopRequested() { return false; }
    // The reflash stopped because stopRequested() said so; port and file are
    // closed. transferStarted: a record has gone to the printer.
    virtual void interrupted(bool /*transferStarted*/) {}
};

struct ReflashStats
{
    // Records the printer took: every record answered 0, and the one answered
    // 254 that ends the download.
    int records = 0;
    // Record bytes written, repeated attempts included.
    qint64 bytesSent = 0;
    // Time of the record loop on the delay clock, from the first record read
    // to the outcome; 0 when the download never got that far.
    qint64 loopMs = 0;
    // No attempt of the record on the line has had an answer yet: after a
    // transfer failure, the printer stayed silent rather than refusing.
    bool recordUnanswered = true;
};

class Reflasher
{
public:
    // Borrows both; they must outlive the reflasher.
    Reflasher(session::Session &session, ReflashView &view);

    enum class Outcome {
        Error1, // silence after "M"
        Error2, // "M" answered with another byte
        Error3, // silence after the access sequence
        Error4, // access sequence answered with another byte than 3
        TransferFailure,
        FinishConfirmed,
        FinishEndOfFile,
        PlatformFailure,
        Interrupted, // the view asked to stop (ReflashView::stopRequested)
    };

    // The whole procedure with a firmware file as its check saw it
    // (firmware::verifyForTransfer). Reports its outcome to the view once
    // and returns it. The procedure's own failures (port, file) never escape
    // as exceptions, and port and file are closed before the outcome is
    // reported.
    //
    // Only records that passed the check reach the printer, in the order
    // checked, and the file ends as a finish at its end only when all of
    // them have been acknowledged. The whole file is compared with the
    // check before the first byte goes to the printer, and each block again
    // before its records are sent. A file that no longer matches ends the
    // procedure with fileChangedReason(): through platformError() without
    // transfer (outcome PlatformFailure) while no record has been sent, as a
    // transfer failure (platformError() with transfer, outcome
    // TransferFailure) once records have gone out.
    Outcome writeFirmware(const firmware::CheckedFirmware &firmware);

    // The same with the file at fileName taken as it stands when the
    // procedure starts, without the checksum test: for tools and tests that
    // send what the verification would refuse. It is a .fir file (ten
    // header items before the records) exactly when its name ends in ".fir".
    Outcome writeFirmware(const QString &fileName);

    static QString fileChangedReason();

    const ReflashStats &stats() const { return m_stats; }

    // " 42%": the percentage with a blank in front, where a sign would go.
    static QString percentCaption(int percent);

    // The 13 bytes that unlock the download.
    static QByteArray accessSequence();

    // The procedure's texts.
    static QString errorMessage(Outcome outcome, quint8 reply = 0);

private:
    class FirmwareStream;

    Outcome reflash(const QString &fileName, const firmware::CheckedFirmware *checked);
    Outcome run(const QString &fileName, const firmware::CheckedFirmware *checked,
                FirmwareStream &file);
    Outcome recordLoop(FirmwareStream &file);
    void closePortQuietly();
    void stopLoopClock();

    session::Session &m_session;
    serial::MSComm &m_comm;
    serial::Tempo &m_tempo;
    ReflashView &m_view;
    ReflashStats m_stats;
    bool m_transferStarted = false; // a record byte has gone to the printer
    qint64 m_loopStartMs = -1;
    QString m_message; // the error code's text
};

} // namespace zudezir::reflash
