// The wizard: splash, then Step 1. The program looks for its pages and its
// settings in the working directory, so start it in its own folder.
#include "session/SignalWatch.h"
#include "shell/Wizard.h"

#include "Version.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zudezir"));
    // "2.00": the minor number in two digits.
    QApplication::setApplicationVersion(QStringLiteral("%1.%2")
                                            .arg(ZUDEZIR_VERSION_MAJOR)
                                            .arg(ZUDEZIR_VERSION_MINOR, 2, 10, QLatin1Char('0')));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zudezir/zudezir.png")));
    // The screens are hidden, never closed, while the program runs; it ends
    // only through Exit or a close box.
    QApplication::setQuitOnLastWindowClosed(false);

    zudezir::shell::WizardSetup setup;
    setup.executableFolder = QApplication::applicationDirPath();
    zudezir::shell::Wizard wizard(std::move(setup));
    // A logout (SIGHUP), a shutdown (SIGTERM), Ctrl+C or Ctrl+\ in the
    // terminal that started it: an update in progress ends between two
    // records and is recorded, as when the window is closed.
    zudezir::session::SignalWatch interrupts;
    QObject::connect(&interrupts, &zudezir::session::SignalWatch::signalled, &wizard,
                     &zudezir::shell::Wizard::endOnSignal);
    wizard.start();
    return QApplication::exec();
}
