// The wizard under platform failures and bad input: a program directory with
// a settings file that holds more than the program's two keys, a firmware
// file, the road from Step 1 to Step 3, and checks that hold after every
// failure: the port closed, the file not held open, the screen usable.
#pragma once

#include "../shell/Firmware.h"
#include "../shell/ShellFixture.h"
#include "OpenFiles.h"
#include "shell/BrowserPane.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace zudezir::testing {

inline QString pageOf(shell::BrowserPane *pane)
{
    return QFileInfo(pane->currentPage()).fileName();
}

// File permissions bind root only through its file system identity: while
// this lives, files are opened as the unprivileged user "nobody" (Linux
// setfsuid, this thread only). For any other user it does nothing.
class AsNobody
{
public:
    AsNobody()
    {
        if (::geteuid() != 0) return;
        ::setfsgid(65534);
        ::setfsuid(65534);
        m_dropped = true;
    }
    ~AsNobody()
    {
        if (!m_dropped) return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;

private:
    bool m_dropped = false;
};

// A program that opens a FIFO blocks until a writer comes. If that happens,
// this opens the FIFO from another thread after a long grace period, so that
// the test fails instead of hanging.
class FifoGuard
{
public:
    explicit FifoGuard(QString fifo) : m_fifo(std::move(fifo))
    {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; })) return;
            m_rescued = true;
            const int fd = ::open(QFile::encodeName(m_fifo).constData(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
    }
    ~FifoGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // True when the program had blocked on the FIFO.
    bool rescued() const { return m_rescued; }

private:
    QString m_fifo;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::atomic<bool> m_rescued{false};
    std::thread m_thread;
};

class FaultScreens : public ShellTest
{
public:
    static constexpr int Records = 40;

    FaultScreens()
    {
        firmware = writeFirmware(files.filePath(QStringLiteral("main.p32")), Records);
        settings = dir.filePath(QStringLiteral("Zudezir.ini"));
        writeSettings("; kept by hand\r\n"
                      "[Other]\r\n"
                      "Colour=blue\r\n"
                      "[FileData]\r\n"
                      "File=" +
                      QFile::encodeName(firmware) +
                      "\r\n"
                      "FileDir=" +
                      QFile::encodeName(files.path()) +
                      "\r\n"
                      "Note=not the program's\r\n"
                      "[Last]\r\n"
                      "x=1");
    }

    ~FaultScreens() override
    {
        // Folders a test made read-only must go when the test ends.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
        QFile::setPermissions(files.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner);
    }

    // The program directory (the working directory of the program).
    QString programPath(const QString &name = {}) const
    {
        return name.isEmpty() ? dir.path() : dir.filePath(name);
    }

    void writeSettings(const QByteArray &content)
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        originalSettings = content;
    }
    QByteArray settingsNow() const
    {
        QFile f(settings);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Every line of the settings file but the program's two keys is still
    // there, in the same order; a write may only add lines.
    void expectSettingsKept() const
    {
        auto lines = [](const QByteArray &text) {
            QList<QByteArray> out;
            for (QByteArray entry : text.split('\n')) {
                if (entry.endsWith('\r')) entry.chop(1);
                if (!entry.startsWith("File=") && !entry.startsWith("FileDir=")) out << entry;
            }
            return out;
        };
        const QList<QByteArray> now = lines(settingsNow());
        qsizetype at = 0;
        for (const QByteArray &kept : lines(originalSettings)) {
            while (at < now.size() && now[at] != kept)
                ++at;
            EXPECT_LT(at, now.size()) << "lost: " << kept.left(80).toStdString();
            if (at == now.size()) return;
            ++at;
        }
    }

    // Through Start and Step 2 (the file typed in) to a Ready Step 3.
    shell::Step3 *reachStep3(sim::Options printer = {})
    {
        plugPrinter(1, std::move(printer));
        shell::Step1 *step1 = startAtStep1();
        control<QPushButton>(step1, "Start")->click();
        EXPECT_TRUE(wizard->step2()->isVisible());
        control<QLineEdit>(wizard->step2(), "FileName")->setText(firmware);
        control<QPushButton>(wizard->step2(), "Next")->click();
        EXPECT_TRUE(wizard->step3()->isVisible());
        messages.messages.clear();
        return wizard->step3();
    }

    // The error states of Step 3: Back is "Retry", Exit works, Update waits
    // for a new arrival, the pointer is back, port and file are closed.
    void expectRetryState(const QString &page)
    {
        shell::Step3 *s = wizard->step3();
        EXPECT_EQ(pageOf(control<shell::BrowserPane>(s, "WebBrowser")), page);
        EXPECT_EQ(control<QPushButton>(s, "Back")->text(), QStringLiteral("Retry"));
        EXPECT_TRUE(control<QPushButton>(s, "Back")->isEnabled());
        EXPECT_TRUE(control<QPushButton>(s, "Exit")->isEnabled());
        EXPECT_FALSE(control<QPushButton>(s, "Reflash")->isEnabled());
        EXPECT_FALSE(control<QProgressBar>(s, "ProgressBar")->isVisible());
        EXPECT_EQ(s->cursor().shape(), Qt::ArrowCursor);
        EXPECT_FALSE(wizard->session().comm().PortOpen());
        EXPECT_FALSE(fileHeldOpen(firmware));
    }

    // From a Step 3 in its Retry state, with a healthy printer on COM1 and
    // an intact file: Retry, Start, Next, Update, and the update finishes.
    void retryAndFinish()
    {
        shell::Step3 *s = wizard->step3();
        ASSERT_EQ(control<QPushButton>(s, "Back")->text(), QStringLiteral("Retry"));
        control<QPushButton>(s, "Back")->click();
        shell::Step1 *step1 = wizard->step1();
        ASSERT_TRUE(step1->isVisible());
        plugPrinter(1);
        messages.messages.clear();
        control<QPushButton>(step1, "Start")->click();
        ASSERT_TRUE(wizard->step2()->isVisible()) << "no printer found again";
        control<QLineEdit>(wizard->step2(), "FileName")->setText(firmware);
        control<QPushButton>(wizard->step2(), "Next")->click();
        ASSERT_TRUE(s->isVisible());
        EXPECT_TRUE(control<QPushButton>(s, "Reflash")->isEnabled());
        control<QPushButton>(s, "Reflash")->click();
        EXPECT_EQ(pageOf(control<shell::BrowserPane>(s, "WebBrowser")),
                  QStringLiteral("Step3Fin.html"));
        EXPECT_EQ(control<QLabel>(s, "Percent")->text(), QStringLiteral(" 100%"));
        EXPECT_FALSE(wizard->session().comm().PortOpen());
        EXPECT_FALSE(fileHeldOpen(firmware));
    }

    QTemporaryDir files;
    QString firmware;
    QString settings;
    QByteArray originalSettings;
};

} // namespace zudezir::testing
