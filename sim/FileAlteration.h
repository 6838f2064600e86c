// A change made to a file at an exact point of the printer's dialogue: how a
// test changes the firmware file after the program has checked it, while
// the program waits for the printer's answer, without any timing.
#pragma once

#include "sim/PrinterModel.h"

#include <QString>

namespace zudezir::sim {

struct FileAlteration
{
    enum class How {
        None,
        Overwrite, // the source's bytes written over the target in place (same file, then
                   // cut to the source's length): shorter, longer or other bytes
        Rename,    // the source renamed over the target: another file under the name
        Delete,    // the target removed
    };
    How how = How::None;
    Step step = Step::Record;
    int record = -1; // Record step: before answering this record (0-based); -1 the first
    QString target;
    QString source;

    // Whether it is due before the printer answers `step` (record `record`).
    bool dueAt(Step answering, int recordNumber) const
    {
        return how != How::None && answering == step &&
               (step != Step::Record || record < 0 || record == recordNumber);
    }
};

// Makes the change. Returns an empty text, or what went wrong.
QString applyAlteration(const FileAlteration &alteration);

} // namespace zudezir::sim
