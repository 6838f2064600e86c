#include "shell/Services.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

namespace zudezir::shell {

namespace {

class DesktopMessages : public MessageService
{
public:
    void show(QWidget *parent, Icon icon, const QString &text) override
    {
        QMessageBox box(icon == Icon::Critical ? QMessageBox::Critical : QMessageBox::Information,
                        QStringLiteral("Zudezir"), text, QMessageBox::Ok, parent);
        box.exec();
    }
};

// "Desc|*.p32|Desc|*.fir" into Qt's "Desc (*.p32);;Desc (*.fir)".
QString qtFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString desc = parts[i];
        const QString pattern = parts[i + 1];
        entries << (desc.contains(pattern)
                        ? desc
                        : desc + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    }
    return entries.join(QStringLiteral(";;"));
}

class DesktopFileDialog : public FileDialogService
{
public:
    OpenFileResult getOpenFileName(QWidget *parent, const OpenFileRequest &request) override
    {
        QFileDialog dialog(parent, QString(), request.initialDir, qtFilter(request.filter));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Only existing files: the information page is built from the file.
        dialog.setFileMode(QFileDialog::ExistingFile);
        OpenFileResult result;
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return result;
        result.fileName = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
        // The dialog leaves the current directory at the chosen file's folder.
        result.currentDir = QDir::toNativeSeparators(QFileInfo(result.fileName).absolutePath());
        QDir::setCurrent(QFileInfo(result.fileName).absolutePath());
        return result;
    }
};

} // namespace

Services &desktopServices()
{
    static DesktopMessages messages;
    static DesktopFileDialog dialog;
    static const auto leave = [](int status) {
        std::fflush(nullptr);
        // No handler may run after this: leave now, and let the system
        // release the port and the files.
        std::quick_exit(status);
    };
    static Services services{&messages, &dialog, [] { leave(0); }, leave};
    return services;
}

} // namespace zudezir::shell
