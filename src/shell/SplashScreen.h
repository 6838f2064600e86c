// The start of the program: the splash picture for 1.5 seconds, then Step 1.
#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;

namespace zudezir::shell {

class Wizard;

class SplashScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ShowMs = 1500;
    static const QString RevisionText;

    explicit SplashScreen(Wizard &wizard);

    void Form_Load();
    void Timer_Timer();
    // The timer that hands over to Step 1.
    const QTimer &timer() const { return Timer; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *Picture1;
    QLabel *Rev;
    QTimer Timer;
    Wizard &m_wizard;
};

} // namespace zudezir::shell
