// Step 2: the firmware file. Next lets the wizard go on only with an
// existing, intact file, and what that check saw is what the reflash sends.
#pragma once

#include "firmware/CheckedFirmware.h"
#include "shell/StepScreen.h"

class QLineEdit;
class QPushButton;

namespace zudezir::shell {

class BrowserPane;

class Step2 : public StepScreen
{
    Q_OBJECT
public:
    explicit Step2(Wizard &wizard);

    void Form_Load();
    void SearchFile_Click();
    void FileName_Change();
    void Next_Click();
    void Back_Click();
    void Exit_Click();
    // Writes the information page for a firmware file and shows it.
    void ShowFileInfos(const QString &path);
    // The firmware file chosen: the text of FileName.
    QString firmwarePath() const;
    // What the last Next checked: the firmware the reflash sends. Empty
    // until a file passes.
    const firmware::CheckedFirmware &checkedFirmware() const { return m_checked; }
    // Where the open dialog starts: the folder remembered, else the
    // program directory, or the user's home when the wizard runs installed.
    const QString &browseFolder() const { return BrowseDir; }

    static const QString BrowseFilter;
    // A plain file that is there and not hidden; a folder or a device is not.
    static bool fileExists(const QString &path);

private:
    // Where the open dialog starts while no folder is remembered.
    QString firstBrowseFolder() const;

    BrowserPane *WebBrowser;
    QLineEdit *FileName;
    QPushButton *SearchFile;
    QPushButton *Exit;
    QPushButton *Back;
    QPushButton *Next;

    QString IniPath;
    QString BrowseDir;
    // What the last Next checked. Empty until a file passes.
    firmware::CheckedFirmware m_checked;
};

} // namespace zudezir::shell
