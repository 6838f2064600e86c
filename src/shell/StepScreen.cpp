#include "shell/StepScreen.h"

#include "shell/Geometry.h"
#include "shell/Wizard.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace zudezir::shell {

StepScreen::StepScreen(Wizard &wizard, const QString &caption, int clientWidthTwips,
                       int clientHeightTwips)
    // A title bar with a close box only: the windows have a fixed size and
    // are never minimised.
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::CustomizeWindowHint),
      m_wizard(wizard)
{
    setWindowTitle(caption);
    setFixedSize(twips(clientWidthTwips), twips(clientHeightTwips));
}

void StepScreen::placeControls(std::span<const ControlGeometry> layout)
{
    m_focusOrder = applyGeometry(this, layout);
    // Enter presses the push button that has the focus, as Space does.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(true);
}

void StepScreen::setEnabledAroundWork(QWidget *control, bool enabled)
{
    if (!enabled) {
        if (focusWidget() == control) m_focusBeforeWork = control;
        control->setEnabled(false);
        return;
    }
    control->setEnabled(true);
    if (m_focusBeforeWork == control) {
        m_focusBeforeWork = nullptr;
        control->setFocus(Qt::OtherFocusReason);
    }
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
    for (QWidget *control : std::as_const(m_focusOrder)) {
        if (control->isEnabled() && control->isVisibleTo(this)) {
            control->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    QWidget::showEvent(event);
}

} // namespace zudezir::shell
