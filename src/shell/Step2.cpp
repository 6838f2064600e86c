/*
 * Runs the second step: choosing the firmware file and checking it before the reflash. Form_Load
 * restores the last file and browse folder from the settings file. Browse stores the chosen file
 * and its folder there, then writes and shows an information page for the file. Next accepts only
 * a file that exists and passes verifyForTransfer; the result stays in m_checked for Step 3 to
 * send, and control then passes to Step 3.
 */
#include "shell/Step2.h"

#include "firmware/CheckedFirmware.h"
#include "firmware/FileInfos.h"
#include "firmware/FirmwareFile.h"
#include "firmware/IniFile.h"
#include "shell/BrowserPane.h"
#include "shell/Geometry.h"
#include "shell/Step3.h"
#include "shell/Wizard.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace zudezir::shell {

namespace {
const ControlGeometry Layout[] = {
    {"SearchFile", 4320, 3240, 735, 375, 0}, {"Next", 3720, 4080, 1575, 495, 1},
    {"FileName", 240, 3240, 3975, 375, 2},   {"Back", 1920, 4080, 1575, 495, 3},
    {"Exit", 120, 4080, 1575, 495, 4},       {"WebBrowser", 240, 120, 4815, 2775, 5},
};
// The settings section in the settings file that holds the remembered File and FileDir keys.
const QString Section = QStringLiteral("FileData");
} // namespace

// Pairs of description and pattern separated by bars, in the form OpenFileRequest expects.
const QString Step2::BrowseFilter =
    QStringLiteral("Zizuz p32 files (*.p32)|*.p32|Zizuz Printer firmware (*.fir)|*.fir");

Step2::Step2(Wizard &wizard)
    : StepScreen(wizard, QStringLiteral("Step 2: Selection of the p32 file"), 5385, 4650)
{
    WebBrowser = new BrowserPane(this);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    FileName = new QLineEdit(QStringLiteral("No file selected"), this);
    FileName->setObjectName(QStringLiteral("FileName"));
    SearchFile = new QPushButton(QStringLiteral("Browse"), this);
    SearchFile->setObjectName(QStringLiteral("SearchFile"));
    Exit = new QPushButton(QStringLiteral("Exit"), this);
    Exit->setObjectName(QStringLiteral("Exit"));
    Back = new QPushButton(QStringLiteral("<--  Back"), this);
    Back->setObjectName(QStringLiteral("Back"));
    Next = new QPushButton(QStringLiteral("Next  -->"), this);
    Next->setObjectName(QStringLiteral("Next"));
    placeControls(Layout);

    connect(SearchFile, &QPushButton::clicked, this, &Step2::SearchFile_Click);
    connect(FileName, &QLineEdit::textChanged, this, &Step2::FileName_Change);
    connect(Next, &QPushButton::clicked, this, &Step2::Next_Click);
    connect(Back, &QPushButton::clicked, this, &Step2::Back_Click);
    connect(Exit, &QPushButton::clicked, this, &Step2::Exit_Click);
}

bool Step2::fileExists(const QString &path)
{
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    // Folders fail isFile, and a hidden file is refused even when it exists.
    return info.isFile() && !info.isHidden();
}

void Step2::Form_Load()
{
    Next->setEnabled(false);
    WebBrowser->Navigate(m_wizard.path(QStringLiteral("Step2.html")));
    IniPath = m_wizard.path(QStringLiteral("Zudezir.ini"));
    const QString remembered = firmware::ReadSetting(Section, QStringLiteral("File"), IniPath);
    // setText fires textChanged, so FileName_Change enables Next as well. The information page
    // replaces Step2.html only when a remembered file is still there.
    if (!remembered.isEmpty() && fileExists(remembered)) {
        FileName->setText(remembered);
        Next->setEnabled(true);
        ShowFileInfos(FileName->text());
    }
    const QString dir = firmware::ReadSetting(Section, QStringLiteral("FileDir"), IniPath);
    // A remembered folder wins even if it no longer exists; only an empty setting falls back to
    // firstBrowseFolder.
    BrowseDir = dir.isEmpty() ? firstBrowseFolder() : dir;
}

QString Step2::firstBrowseFolder() const
{
    // Beside the wizard (the build tree, a copy unpacked as a whole) the
    // program directory is where a technician keeps things. Installed, it
    // is a hidden folder of links that holds no firmware: the home is.
    const QString programDir = m_wizard.programDirectory();
    const QString ownFolder = QDir(m_wizard.executableFolder()).canonicalPath();
    // canonicalPath is empty for a path that does not exist. So an unknown or missing executable
    // folder keeps the program directory, as does an executable folder that resolves to the
    // program directory itself.
    if (m_wizard.executableFolder().isEmpty() || ownFolder.isEmpty() ||
        ownFolder == QDir(programDir).canonicalPath())
        return programDir;
    const QString home = QDir::homePath();
    // A home that is the root, or that is not a folder, is no better than the program directory.
    if (home == QDir::rootPath() || !QFileInfo(home).isDir()) return programDir;
    return QDir::toNativeSeparators(home);
}

void Step2::SearchFile_Click()
{
    const OpenFileResult chosen = m_wizard.services().fileDialog->getOpenFileName(
        this, OpenFileRequest{BrowseFilter, BrowseDir});
    // Cancel leaves the file name, Next and the settings as they were.
    if (chosen.fileName.isEmpty()) return;
    FileName->setText(chosen.fileName);
    Next->setEnabled(true);
    Next->setFocus();
    // A path with a line break cannot be stored; the file is then simply
    // not remembered.
    firmware::WriteSetting(Section, QStringLiteral("File"), chosen.fileName, IniPath);
    // BrowseDir itself keeps its value until Form_Load reads this setting again.
    firmware::WriteSetting(Section, QStringLiteral("FileDir"), chosen.currentDir, IniPath);
    ShowFileInfos(chosen.fileName);
}

void Step2::ShowFileInfos(const QString &path)
{
    const QString programDir = m_wizard.programDirectory();
    const QString problem = firmware::writeFileInfosPage(programDir, path);
    if (!problem.isEmpty()) {
        m_wizard.services().messages->show(
            this, MessageService::Icon::Critical,
            QStringLiteral("The information page cannot be written:\r\n%1").arg(problem));
        // On failure the browser keeps the page it had.
        return;
    }
    WebBrowser->Navigate(programDir + QString::fromLatin1(firmware::FileInfosPageName));
}

void Step2::FileName_Change()
{
    // Any edit, even clearing the field, enables Next; Next_Click checks the path again.
    Next->setEnabled(true);
}

void Step2::Next_Click()
{
    const QString path = FileName->text();
    // Cleared first, so that a file which fails leaves Step 3 nothing checked to send.
    m_checked = {};
    MessageService &messages = *m_wizard.services().messages;
    if (!fileExists(path)) {
        messages.show(this, MessageService::Icon::Critical,
                      QStringLiteral("This file does not exists.\r\nPlease, choose another one."));
        Next->setEnabled(false);
        return;
    }
    setCursor(Qt::WaitCursor);
    // m_checked is handed in to be filled by the check.
    const firmware::FirmwareCheck check = firmware::verifyForTransfer(path, &m_checked);
    unsetCursor();
    if (!check.ok) {
        WebBrowser->Navigate(m_wizard.path(QStringLiteral("Step2FileCorrupt.html")));
        // Next stays off until the name changes or Browse picks a file.
        Next->setEnabled(false);
        // A file that could not even be read is not "corrupt": say why.
        if (check.error == firmware::FirmwareError::CannotOpen ||
            check.error == firmware::FirmwareError::NotRegularFile ||
            check.error == firmware::FirmwareError::ReadFailed)
            messages.show(this, MessageService::Icon::Critical,
                          QStringLiteral("The file cannot be checked:\r\n%1").arg(check.reason));
        return;
    }
    hide();
    Step3 *step3 = m_wizard.step3();
    m_wizard.show(step3);
    step3->Form_Load();
}

QString Step2::firmwarePath() const
{
    return FileName->text();
}

void Step2::Back_Click()
{
    m_wizard.backToStep1(this);
}

void Step2::Exit_Click()
{
    m_wizard.endProgram();
}

} // namespace zudezir::shell
