// What every step screen shares: a fixed-size window centred on its first
// showing, whose close box ends the program.
#pragma once

#include <QWidget>

namespace zudezir::shell {

class Wizard;

class StepScreen : public QWidget
{
    Q_OBJECT
public:
    StepScreen(Wizard &wizard, const QString &caption, int clientWidthTwips, int clientHeightTwips);

    // The window is closed through its title bar: the program ends.
    virtual void Form_Unload();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    Wizard &m_wizard;

private:
    bool m_centred = false;
};

} // namespace zudezir::shell
