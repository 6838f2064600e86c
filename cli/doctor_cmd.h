// `zudezir-cli doctor`: what on this machine stands between the program and
// a printer on a serial adapter, each with the commands that fix it.
#pragma once

#include "serial/PortInfo.h"
#include "serial/PortMap.h"

#include <QStringList>
#include <QTextStream>
#include <functional>

namespace zudezir::cli {

struct LatencyAnswer
{
    enum class Result { Granted, Refused, NotTried };
    Result result = Result::NotTried;
    QString why; // for a refusal or a port not tried
};

struct DoctorSetup
{
    serial::PortMap map;
    serial::SystemPaths paths;
    serial::Identity who;
    // Also ask the kernel whether this process may open each device (access
    // lists a desktop session grants do not show in the mode).
    bool askKernel = false;
    std::function<LatencyAnswer(const QString &device)> lowLatency;
    // Empty when the device lock can be taken, else why not.
    std::function<QString()> lockProblem;
    QStringList pageFolders;

    // This machine, this user, this program's own pages.
    static DoctorSetup thisMachine();
};

// One line per check; a failed check is followed by what to do. Returns 0
// when nothing is in the way, 1 otherwise.
int runDoctorChecks(QTextStream &out, const DoctorSetup &setup);
int runDoctor(const QStringList &args);

// One line after a port error of detect and flash: the doctor's advice for
// what is wrong with the device now; empty when nothing is.
QString portAdvice(const QString &device, const serial::SystemPaths &paths = serial::SystemPaths());

} // namespace zudezir::cli
