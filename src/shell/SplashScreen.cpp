/*
 * Shows a frameless splash window with a picture and a revision line, then hands over to Step 1.
 * The constructor only builds and places the labels. Form_Load must be called to start the timer
 * and fill in the revision. Timer_Timer, driven by that timer, hides the splash and asks the
 * wizard to show Step 1. Each showing centres the window on the primary screen.
 */
#include "shell/SplashScreen.h"

#include "shell/Geometry.h"
#include "shell/Step1.h"
#include "shell/Wizard.h"

#include "Version.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

namespace zudezir::shell {

const QString SplashScreen::RevisionText = QStringLiteral(ZUDEZIR_VERSION);

namespace {
const ControlGeometry Layout[] = {
    {"Picture1", 120, 120, 5415, 3975, -1}, {"Rev", 3840, 3360, 1455, 375, -1}, // inside Picture1
};

QFont revisionFont()
{
    // Times New Roman where the machine has it, else the closest serif.
    QFont font(QStringLiteral("Times New Roman"));
    font.setStyleHint(QFont::Serif);
    font.setBold(true);
    font.setPointSizeF(15.75);
    return font;
}
} // namespace

SplashScreen::SplashScreen(Wizard &wizard)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint), m_wizard(wizard)
{
    setObjectName(QStringLiteral("SplashScreen"));
    setFixedSize(twips(5670), twips(4215));
    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setPixmap(QPixmap(QStringLiteral(":/zudezir/splash.jpg")));
    Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Rev is a child of Picture1, so its layout coordinates are relative to the picture. Form_Load
    // replaces the placeholder text.
    Rev = new QLabel(QStringLiteral("Rev: Auto"), Picture1);
    Rev->setObjectName(QStringLiteral("Rev"));
    Rev->setFont(revisionFont());
    // Without auto-fill the Window colour set below would not be painted, and the picture would
    // show through behind the text.
    Rev->setAutoFillBackground(true);
    QPalette pal = Rev->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    Rev->setPalette(pal);
    applyGeometry(this, Layout);
    // Never early: a coarse timer may fire up to 5% before its interval.
    Timer.setTimerType(Qt::PreciseTimer);
    connect(&Timer, &QTimer::timeout, this, &SplashScreen::Timer_Timer);
}

void SplashScreen::Form_Load()
{
    Timer.setInterval(ShowMs);
    Timer.start();
    Rev->setText(QStringLiteral("Rev: ") + RevisionText);
}

void SplashScreen::Timer_Timer()
{
    // A QTimer repeats by default, so stopping it first keeps Step 1 from being shown again every
    // ShowMs.
    Timer.stop();
    hide();
    m_wizard.show(m_wizard.step1());
}

void SplashScreen::showEvent(QShowEvent *event)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect r = geometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    QWidget::showEvent(event);
}

} // namespace zudezir::shell
