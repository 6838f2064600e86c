// Step 1: the automatic search for the printer. It owns the program's serial
// port object and its delay clock, which every other screen borrows.
#pragma once

#include "serial/MSComm.h"
#include "serial/Tempo.h"
#include "shell/StepScreen.h"

#include <memory>

class QLabel;
class QPushButton;

namespace zudezir::shell {

class BrowserPane;

class Step1 : public StepScreen
{
    Q_OBJECT
public:
    explicit Step1(Wizard &wizard);
    ~Step1() override;

    void Form_Load();
    void Start_Click();
    void ManualDetect_Click();
    void Exit_Click();

    serial::MSComm &MSComm() { return *m_comm; }
    serial::Tempo &tempo() { return *m_tempo; }
    serial::DelayClock &Timer1() { return *m_clock; }

    BrowserPane *WebBrowser;
    QLabel *ScanStatus;
    QPushButton *Exit;
    QPushButton *ManualDetect;
    QPushButton *Start;

private:
    std::unique_ptr<serial::DelayClock> m_clock;
    std::unique_ptr<serial::MSComm> m_comm;
    std::unique_ptr<serial::Tempo> m_tempo;
};

} // namespace zudezir::shell
