// Step 3: the reflash itself, its progress and its outcome. The caption of
// Back is the only record of the last outcome: "Retry" and "Restart" lead
// back to Step 1, "<--  Back" to Step 2.
#pragma once

#include "reflash/Reflasher.h"
#include "shell/StepScreen.h"

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace zudezir::shell {

class BrowserPane;

class Step3 : public StepScreen, public reflash::ReflashView
{
    Q_OBJECT
public:
    explicit Step3(Wizard &wizard);
    ~Step3() override;

    void Form_Load();
    void Reflash_Click();
    void Back_Click();
    void Exit_Click();
    void ReflashError(const QString &message);
    void TransferError();

    // ReflashView
    void enterBusy() override;
    void setProgressVisible(bool visible) override;
    void setProgressMaximum(int maximum) override;
    void setProgressValue(int value) override;
    void progress(const reflash::Progress &progress) override;
    void outcome(const reflash::Outcome &outcome) override;
    bool stopRequested() override;

    // True while Reflash_Click runs the transfer.
    bool updating() const { return m_updating; }

private:
    bool m_updating = false;
    BrowserPane *WebBrowser;
    QProgressBar *ProgressBar;
    QLabel *Percent;
    QPushButton *Exit;
    QPushButton *Back;
    QPushButton *Reflash;

    void showPage(const char *name);
    void finishConfirmed();
    void finishEndOfFile();
    void platformError(const QString &reason, bool transferStarted);
};

} // namespace zudezir::shell
