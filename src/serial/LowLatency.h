// Low latency on a serial adapter. A USB adapter holds the bytes it has
// received until its latency timer runs out (16 ms on common FTDI chips),
// so each one-byte acknowledgement of a stop-and-wait transfer would wait
// that long. Linux lets the user of an open port ask the driver for low
// latency (the ASYNC_LOW_LATENCY flag); drivers that do not know the flag
// refuse, which is no error: the transfer works, only slower.
#pragma once

#include <QString>

namespace zudezir::serial {

struct LowLatency
{
    enum class Answer { Granted, Refused };
    Answer answer = Answer::Refused;
    // A refusal's reason, plain words.
    QString why;
    // The flag was off and this request turned it on: it is to be put back
    // when the port closes, or the port stays low latency (about a thousand
    // interrupts a second on an FTDI chip) after the program has left.
    bool changed = false;

    bool granted() const { return answer == Answer::Granted; }
};

// Asks the driver of the open terminal `fd` for low latency.
LowLatency requestLowLatency(int fd);

// Puts the flag back as it was before `request`. True when done or when
// there was nothing to put back; false with errno when the driver refused
// (a device gone refuses everything).
bool restoreLowLatency(int fd, const LowLatency &request);

} // namespace zudezir::serial
