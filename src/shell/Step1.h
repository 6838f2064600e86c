// Step 1: the automatic search for the printer. Its ScanStatus line relays
// the search's progress from the hidden port selection screen.
#pragma once

#include "shell/StepScreen.h"

class QLabel;
class QPushButton;

namespace zudezir::shell {

class BrowserPane;

class Step1 : public StepScreen
{
    Q_OBJECT
public:
    explicit Step1(Wizard &wizard);

    void Form_Load();
    void Start_Click();
    void ManualDetect_Click();
    void Exit_Click();

    // What the search reports while this screen is visible.
    void showStatus(const QString &text);
    void clearStatus();

private:
    BrowserPane *WebBrowser;
    QLabel *ScanStatus;
    QPushButton *Exit;
    QPushButton *ManualDetect;
    QPushButton *Start;
};

} // namespace zudezir::shell
