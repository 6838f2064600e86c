// What every step screen shares: a fixed-size window centred on its first
// showing, whose close box ends the program.
#pragma once

#include <QList>
#include <QWidget>
#include <span>

namespace zudezir::shell {

struct ControlGeometry;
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
    // Places the controls by their layout table; the first in its tab
    // column that can take the focus has it whenever the window is shown.
    void placeControls(std::span<const ControlGeometry> layout);
    // Enables or disables a control around work. A focused control that is
    // disabled hands the focus on to the next one; it takes it back when it
    // is enabled again, so that Space presses it once more.
    void setEnabledAroundWork(QWidget *control, bool enabled);
    Wizard &m_wizard;

private:
    bool m_centred = false;
    QList<QWidget *> m_focusOrder;
    QWidget *m_focusBeforeWork = nullptr;
};

} // namespace zudezir::shell
