// The few things a screen asks of the desktop that tests must be able to
// replace: message boxes, the open-file dialog and the end of the program.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace zudezir::shell {

class MessageService
{
public:
    enum class Icon { Information, Critical };
    virtual ~MessageService() = default;
    // Modal, one OK button, titled "Zudezir"; returns when the user closes it.
    virtual void show(QWidget *parent, Icon icon, const QString &text) = 0;
};

struct OpenFileRequest
{
    QString filter; // "Description|*.ext|Description|*.ext"
    QString initialDir;
};

struct OpenFileResult
{
    QString fileName;   // empty when cancelled
    QString currentDir; // the folder the dialog was left in
};

class FileDialogService
{
public:
    virtual ~FileDialogService() = default;
    virtual OpenFileResult getOpenFileName(QWidget *parent, const OpenFileRequest &request) = 0;
};

struct Services
{
    MessageService *messages = nullptr;
    FileDialogService *fileDialog = nullptr;
    // Ends the program at once, from anywhere, also inside a wait.
    std::function<void()> endProgram;
    // The same with an exit status other than 0 (an update cut short by a
    // closed window or a signal). When only endProgram is given, it stands
    // for this one as well.
    std::function<void(int status)> endProgramWith;
};

// The desktop's own: QMessageBox, QFileDialog, and quick_exit.
Services &desktopServices();

} // namespace zudezir::shell
