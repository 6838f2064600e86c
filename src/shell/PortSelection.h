// Manual detection: port, speed and handshake chosen by hand. The same
// screen, kept hidden, hosts the automatic search that Step 1 runs, so its
// status label carries the search's progress to Step 1.
#pragma once

#include "detect/Detector.h"
#include "serial/PortMap.h"
#include "shell/StepScreen.h"

#include <array>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace zudezir::shell {

class BrowserPane;

class PortSelection : public StepScreen, public detect::DetectView
{
    Q_OBJECT
public:
    explicit PortSelection(Wizard &wizard);
    ~PortSelection() override;

    void Form_Load();
    void DetectSerialPrinter_Click();
    void SetBusy(bool on);
    void DetectedPrinter_Change();
    void Back_Click();
    void Next_Click();
    void Exit_Click();
    // The automatic search, run by Step 1's Start while this screen stays hidden.
    void Autodetect_Click();

    // DetectView: what detection does to this screen's controls.
    void setStatus(const QString &text) override;
    void selectHandshake(serial::Handshake handshake) override;
    void enableNext() override;
    void selectSpeed(int baud) override;
    void selectPort(int port) override;
    void showBusy(bool on) override { SetBusy(on); }
    void showBiosMessage(const QString &text) override;
    void showError(const QString &text) override;
    void portFailed(const serial::PortError &e) override;
    // Ports the last automatic search could not use, with the reason.
    const QStringList &searchFailures() const { return m_searchFailures; }

private:
    BrowserPane *WebBrowser;
    QGroupBox *Frame1;
    QLabel *DetectedPrinter;
    std::array<QRadioButton *, serial::PortMap::PortCount> COM;
    QLabel *label;
    QComboBox *serialspeed;
    QLabel *Label1;
    QComboBox *serialhandshakeconf;
    QPushButton *DetectSerialPrinter;
    QPushButton *Exit;
    QPushButton *Back;
    QPushButton *Next;

    int selectedPort() const;
    detect::Detector &detector();
    std::unique_ptr<detect::Detector> m_detector;
    QStringList m_searchFailures;
};

} // namespace zudezir::shell
