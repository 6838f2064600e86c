#include "shell/StepScreen.h"

#include "shell/Geometry.h"
#include "shell/Wizard.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace zudezir::shell {

StepScreen::StepScreen(Wizard &wizard, const QString &caption, int clientWidthTwips,
                       int clientHeightTwips)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint),
      m_wizard(wizard)
{
    setWindowTitle(caption);
    // The layouts are measured for a small dialog font (8 points); a larger
    // desktop default would clip captions in their fixed places.
    QFont small = font();
    small.setPointSizeF(8);
    setFont(small);
    setFixedSize(twips(clientWidthTwips), twips(clientHeightTwips));
}

void StepScreen::Form_Unload()
{
    m_wizard.endProgram();
}

void StepScreen::closeEvent(QCloseEvent *event)
{
    // The program ends here; should a test keep it alive, the window stays.
    event->ignore();
    Form_Unload();
}

void StepScreen::showEvent(QShowEvent *event)
{
    if (!m_centred) {
        m_centred = true;
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

} // namespace zudezir::shell
