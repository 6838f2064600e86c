// The wizard: splash, then Step 1. The program looks for its pages and its
// settings in the working directory, so start it in its own folder.
#include "shell/Wizard.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zudezir"));
    QApplication::setApplicationVersion(QStringLiteral("2.00"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zudezir/zudezir.png")));
    // The screens are hidden, never closed, while the program runs; it ends
    // only through Exit or a close box.
    QApplication::setQuitOnLastWindowClosed(false);

    zudezir::shell::WizardSetup setup;
    setup.executableFolder = QApplication::applicationDirPath();
    zudezir::shell::Wizard wizard(std::move(setup));
    wizard.start();
    return QApplication::exec();
}
