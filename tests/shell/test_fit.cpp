// Every text whole on every screen, in every state the screens reach, with
// the longest texts the program writes: a printer with a 24-character
// identification at 115200 baud on COM 6, the last port searched. Each
// visible label, button, option button, list and frame must show its text
// inside its own rectangle and inside the window, as laid out after the
// pending events have run.
#include "Firmware.h"
#include "ShellFixture.h"
#include "shell/BrowserPane.h"
#include "shell/Geometry.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>

using namespace zudezir;
using namespace zudezir::testing;

namespace {

// 24 characters of wide capitals, sent with a line end that the status
// text drops.
const QByteArray Identification = "ZUDEZIR MW-2000 PRINTERS";
const QString FoundText =
    QStringLiteral("ZUDEZIR MW-2000 PRINTERS    found on COM 6 at 115200 bauds");
// No text is shrunk below this.
constexpr int ReadablePixels = 8;
const QString KeptTail = QStringLiteral("    found on COM 6 at 115200 bauds");

// The end of the longest identification: a shortened one keeps it.
const QString IdentificationEnd = QStringLiteral("FINAL");

// The longest identification a printer can give: 99 characters and its
// line end fill the 100 bytes read. No part of it repeats another, so that
// what a shortened text keeps tells which part went.
QByteArray longestIdentification()
{
    QByteArray id = "ZUDEZIR";
    for (int n = 1; id.size() < 99; ++n)
        id += " " + QByteArray::number(n * 7919 % 100000);
    id.truncate(99 - IdentificationEnd.size() - 1);
    return id + " " + IdentificationEnd.toLatin1() + "\r";
}

QString where(QWidget *w)
{
    return QString::fromLatin1(w->window()->metaObject()->className()) + QLatin1Char('.') +
           w->objectName();
}

// The text's rectangle lies in its room, and in every enclosing widget up
// to the window: nothing of it is cut by a frame or by the window's edge.
void expectInside(QWidget *w, const QRect &text, const QRect &room, const QString &caption)
{
    const std::string what = where(w).toStdString() + " \"" + caption.toStdString() + "\"";
    EXPECT_LE(text.width(), room.width()) << what << " is too wide";
    EXPECT_LE(text.height(), room.height()) << what << " is too high";
    EXPECT_TRUE(room.contains(text)) << what << " spills out of its control";
    QRect r = text;
    for (QWidget *p = w; p; p = p->isWindow() ? nullptr : p->parentWidget()) {
        EXPECT_TRUE(p->rect().contains(r)) << what << " is cut by " << where(p).toStdString();
        r.translate(p->pos());
    }
}

// What a label draws: a label that fits its text tells what it draws;
// any other draws its text in its font.
void expectLabelWhole(QLabel *label, bool mayShortenIdentification)
{
    const QVariant shown = label->property("shownText");
    const QString text = shown.isValid() ? shown.toString() : label->text();
    const QVariant shownFont = label->property("shownFont");
    const QFont font = shownFont.isValid() ? shownFont.value<QFont>() : label->font();
    const QVariant shownWrapped = label->property("shownWrapped");
    const bool wrapped = shownWrapped.isValid() ? shownWrapped.toBool() : label->wordWrap();

    const int m = label->margin();
    const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
    const int flags = int(label->alignment()) | (wrapped ? int(Qt::TextWordWrap) : 0);
    expectInside(label, QFontMetrics(font).boundingRect(room, flags, text), room, text);
    EXPECT_GE(QFontInfo(font).pixelSize(), ReadablePixels) << where(label).toStdString();

    if (text == label->text()) return;
    const std::string what = where(label).toStdString();
    ASSERT_TRUE(mayShortenIdentification) << what << " shows \"" << text.toStdString()
                                          << "\" for \"" << label->text().toStdString() << "\"";
    // Only the identification's middle may go: its start and its end, port
    // and speed stay.
    EXPECT_TRUE(text.endsWith(KeptTail)) << what << ": " << text.toStdString();
    EXPECT_TRUE(text.contains(QChar(0x2026))) << what;
    EXPECT_TRUE(text.startsWith(QStringLiteral("ZUDEZIR"))) << what;
    EXPECT_TRUE(text.chopped(KeptTail.size()).endsWith(IdentificationEnd))
        << what << ": " << text.toStdString();
}

void expectButtonWhole(QAbstractButton *b)
{
    const QFontMetrics fm(b->font());
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    QRect room;
    if (qobject_cast<QRadioButton *>(b)) {
        room = b->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, b);
        expectInside(b, fm.boundingRect(room, Qt::AlignLeft | Qt::AlignVCenter, b->text()), room,
                     b->text());
        return;
    }
    // The frame and the margins a push button keeps around its caption.
    const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, b) / 2 +
                       b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, b);
    room = b->rect().adjusted(margin, margin, -margin, -margin);
    expectInside(b, fm.boundingRect(room, Qt::AlignCenter, b->text()), room, b->text());
}

void expectListWhole(QComboBox *list)
{
    QStyleOptionComboBox opt;
    opt.initFrom(list);
    opt.editable = list->isEditable();
    opt.frame = list->hasFrame();
    const QRect room = list->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                     QStyle::SC_ComboBoxEditField, list);
    const QFontMetrics fm(list->font());
    for (int i = 0; i < list->count(); ++i)
        expectInside(list,
                     fm.boundingRect(room, Qt::AlignLeft | Qt::AlignVCenter, list->itemText(i)),
                     room, list->itemText(i));
}

void expectFrameTitleWhole(QGroupBox *frame)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(frame);
    opt.text = frame->title();
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QFontMetrics fm(frame->font());
    const QRect title(QPoint(8, 0), QSize(fm.horizontalAdvance(frame->title()), fm.height()));
    expectInside(frame, title, frame->rect().adjusted(8, 0, -8, 0), frame->title());
}

// Every text of one window, as it is laid out once pending events have run.
void expectTextsWhole(QWidget *window, bool mayShortenIdentification = false)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || w->objectName().isEmpty()) continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            expectLabelWhole(label, mayShortenIdentification);
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            expectButtonWhole(button);
        else if (auto *list = qobject_cast<QComboBox *>(w))
            expectListWhole(list);
        else if (auto *frame = qobject_cast<QGroupBox *>(w))
            expectFrameTitleWhole(frame);
        // An editable box scrolls its text; the pane scrolls its page.
    }
    // With ZUDEZIR_SCREENSHOTS=<folder>, each window looked at is kept.
    const QString folder = qEnvironmentVariable("ZUDEZIR_SCREENSHOTS");
    if (!folder.isEmpty() && window->isVisible()) {
        static int shot = 0;
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        QDir().mkpath(folder);
        QString name = QStringLiteral("%1-%2-%3-%4.png")
                           .arg(QString::fromLatin1(test->test_suite_name()),
                                QString::fromLatin1(test->name()))
                           .arg(++shot, 3, 10, QLatin1Char('0'))
                           .arg(QString::fromLatin1(window->metaObject()->className())
                                    .section(QLatin1Char(':'), -1));
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        window->grab().save(folder + QLatin1Char('/') + name);
    }
}

class TextsWhole : public ShellTest
{
protected:
    // COM 1 to COM 5 exist and stay silent; the printer is on COM 6.
    shell::Step1 *startWithPrinter(sim::Options printer)
    {
        for (int port = 1; port <= 5; ++port)
            plugSilent(port);
        plugPrinter(6, std::move(printer));
        return startAtStep1();
    }
    static sim::Options fastPrinter(QByteArray id = Identification + "\r")
    {
        sim::Options o;
        o.speed = 115200;
        o.id = std::move(id);
        return o;
    }
    void expectAllWindowsWhole(bool mayShortenIdentification = false)
    {
        expectTextsWhole(wizard->step1(), mayShortenIdentification);
        if (wizard->portSelectionLoaded())
            expectTextsWhole(wizard->portSelection(), mayShortenIdentification);
        if (wizard->step2Loaded()) expectTextsWhole(wizard->step2());
        if (wizard->step3Loaded()) expectTextsWhole(wizard->step3());
    }
    // Manual detection on COM 6 at 115200 baud.
    shell::PortSelection *detectByHand()
    {
        shell::Step1 *step1 = wizard->step1();
        if (control<QPushButton>(step1, "ManualDetect")->isHidden()) {
            control<QPushButton>(step1, "ManualDetect")->show(); // as after a failed search
        }
        control<QPushButton>(step1, "ManualDetect")->click();
        shell::PortSelection *ps = wizard->portSelection();
        control<QRadioButton>(ps, QStringLiteral("COM%1").arg((5) + 1))->setChecked(true);
        control<QComboBox>(ps, "serialspeed")->setCurrentIndex(8);
        control<QPushButton>(ps, "DetectSerialPrinter")->click();
        return ps;
    }
    shell::Step3 *reachStep3(sim::Options printer, int records = 100)
    {
        shell::Step1 *step1 = startWithPrinter(std::move(printer));
        control<QPushButton>(step1, "Start")->click();
        messages.messages.clear();
        control<QLineEdit>(wizard->step2(), "FileName")
            ->setText(writeFirmware(files.filePath(QStringLiteral("fw.p32")), records));
        control<QPushButton>(wizard->step2(), "Next")->click();
        return wizard->step3();
    }
    QTemporaryDir files;
};

TEST_F(TextsWhole, EveryStatusTextTheSearchWritesOnBothScreens)
{
    // While Step 1 is visible every status text reaches it too.
    shell::Step1 *step1 = startWithPrinter(fastPrinter());
    shell::PortSelection *ps = wizard->portSelection();
    const QString texts[] = {
        QStringLiteral("No printer found yet, please start detection."),
        QStringLiteral("Trying to wake-up the printer"),
        QStringLiteral("Attempting to contact printer in BIOS mode on COM6"),
        QStringLiteral("Attempting to contact printer on COM 6 at 115200 bauds."),
        QStringLiteral("No printer found on COM 6 at 115200 bauds"),
        FoundText,
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        ps->setStatus(text);
        ASSERT_EQ(control<QLabel>(step1, "ScanStatus")->text(), text);
        expectTextsWhole(step1);
        expectTextsWhole(ps);
    }
}

TEST_F(TextsWhole, WhileTheSearchRuns)
{
    shell::Step1 *step1 = startWithPrinter(fastPrinter());
    shell::PortSelection *ps = wizard->portSelection();
    // Looked at every 50 ms of the search, whenever the status changed.
    QStringList seen;
    bool searching = true;
    std::function<void()> look = [&] {
        if (!searching) return;
        if (seen.isEmpty() || seen.constLast() != control<QLabel>(step1, "ScanStatus")->text()) {
            seen << control<QLabel>(step1, "ScanStatus")->text();
            SCOPED_TRACE(seen.constLast().toStdString());
            expectTextsWhole(step1);
            expectTextsWhole(ps);
        }
        clock->schedule(50, look);
    };
    clock->schedule(50, look);
    control<QPushButton>(step1, "Start")->click();
    searching = false;
    EXPECT_TRUE(
        seen.contains(QStringLiteral("Attempting to contact printer on COM 6 at 115200 bauds.")))
        << seen.join(QLatin1Char('|')).toStdString();
}

TEST_F(TextsWhole, SearchFoundThePrinter)
{
    shell::Step1 *step1 = startWithPrinter(fastPrinter());
    control<QPushButton>(step1, "Start")->click();
    ASSERT_FALSE(messages.messages.empty());
    EXPECT_EQ(messages.messages.back().text, FoundText);
    EXPECT_EQ(control<QLabel>(step1, "ScanStatus")->text(), FoundText);
    EXPECT_EQ(control<QLabel>(wizard->portSelection(), "DetectedPrinter")->text(), FoundText);
    expectAllWindowsWhole();
}

TEST_F(TextsWhole, SearchFoundAPrinterInItsBiosMonitor)
{
    sim::Options bios = fastPrinter();
    bios.bios = true;
    shell::Step1 *step1 = startWithPrinter(bios);
    control<QPushButton>(step1, "Start")->click();
    EXPECT_EQ(control<QLabel>(step1, "ScanStatus")->text(),
              QStringLiteral("Attempting to contact printer in BIOS mode on COM6"));
    expectAllWindowsWhole();
}

TEST_F(TextsWhole, SearchFoundNothingThenManualDetectionFailsAndSucceeds)
{
    for (int port = 1; port <= 6; ++port)
        plugSilent(port);
    shell::Step1 *step1 = startAtStep1();
    control<QPushButton>(step1, "Start")->click();
    ASSERT_EQ(control<QPushButton>(step1, "Start")->text(), QStringLiteral("Search again"));
    expectAllWindowsWhole();

    shell::PortSelection *ps = detectByHand();
    EXPECT_EQ(control<QLabel>(ps, "DetectedPrinter")->text(),
              QStringLiteral("No printer found on COM 6 at 115200 bauds"));
    expectAllWindowsWhole();

    plugPrinter(6, fastPrinter());
    control<QPushButton>(ps, "DetectSerialPrinter")->click();
    EXPECT_EQ(control<QLabel>(ps, "DetectedPrinter")->text(), FoundText);
    EXPECT_TRUE(control<QPushButton>(ps, "Next")->isEnabled());
    expectAllWindowsWhole();
}

TEST_F(TextsWhole, TheLongestIdentificationKeepsPortAndSpeed)
{
    shell::Step1 *step1 = startWithPrinter(fastPrinter(longestIdentification()));
    control<QPushButton>(step1, "Start")->click();
    // The message box and the label keep the whole text; only the screen
    // shortens it.
    ASSERT_FALSE(messages.messages.empty());
    EXPECT_EQ(messages.messages.back().text.size(), 99 + KeptTail.size());
    EXPECT_EQ(control<QLabel>(step1, "ScanStatus")->text(), messages.messages.back().text);
    expectAllWindowsWhole(true);

    control<QPushButton>(wizard->step2(), "Back")->click();
    shell::PortSelection *ps = detectByHand();
    EXPECT_TRUE(control<QLabel>(ps, "DetectedPrinter")->text().endsWith(KeptTail));
    expectAllWindowsWhole(true);
}

TEST_F(TextsWhole, Step2WithNothingAFileAndACorruptFile)
{
    shell::Step1 *step1 = startWithPrinter(fastPrinter());
    control<QPushButton>(step1, "Start")->click();
    shell::Step2 *s = wizard->step2();
    ASSERT_TRUE(s->isVisible());
    expectAllWindowsWhole();

    const QString corrupt =
        writeFirmware(files.filePath(QStringLiteral("corrupt.fir")), 20, /*corrupt=*/true);
    dialog.answer = {corrupt, files.path()};
    control<QPushButton>(s, "SearchFile")->click();
    expectAllWindowsWhole();
    control<QPushButton>(s, "Next")->click();
    EXPECT_EQ(QFileInfo(control<shell::BrowserPane>(s, "WebBrowser")->currentPage()).fileName(),
              QStringLiteral("Step2FileCorrupt.html"));
    expectAllWindowsWhole();
}

TEST_F(TextsWhole, AnIdentificationIsShownAsItIsNeverAsMarkup)
{
    // A label given markup would lay it out, and load a picture named in it.
    shell::Step1 *step1 = startWithPrinter(fastPrinter("<b>ZX</b><img src=\"/etc/x.png\">\r"));
    shell::PortSelection *ps = wizard->portSelection();
    ps->setStatus(QStringLiteral("x")); // Step 1 visible: the text reaches it
    control<QPushButton>(step1, "Start")->click();
    const QString text =
        QStringLiteral("<b>ZX</b><img src=\"/etc/x.png\">    found on COM 6 at 115200 bauds");
    for (QLabel *label :
         {control<QLabel>(step1, "ScanStatus"), control<QLabel>(ps, "DetectedPrinter")}) {
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    expectAllWindowsWhole();
}

struct Step3Row
{
    const char *name;
    std::function<void(sim::Options &)> printer;
    QString back; // the caption Back ends with
};

class Step3TextsWhole : public TextsWhole, public ::testing::WithParamInterface<Step3Row>
{
};

TEST_P(Step3TextsWhole, BusyAndOutcome)
{
    const Step3Row &row = GetParam();
    sim::Options printer = fastPrinter();
    row.printer(printer);
    // Answers that take a little time, so that the screen can be looked at
    // before the first record and after each one.
    printer.faults.append({sim::Step::DownloadRequest, sim::FaultKind::Late, -1, 20, 1});
    printer.faults.append({sim::Step::Record, sim::FaultKind::Late, -1, 20, -1});
    shell::Step3 *s = reachStep3(printer);
    expectAllWindowsWhole();

    // Busy, first with the label's "100%", then with every percentage.
    QStringList percents;
    bool running = true;
    std::function<void()> look = [&] {
        if (!running) return;
        if (control<QLabel>(s, "Percent")->isVisible() &&
            (percents.isEmpty() || percents.constLast() != control<QLabel>(s, "Percent")->text())) {
            percents << control<QLabel>(s, "Percent")->text();
            expectTextsWhole(s);
        }
        clock->schedule(5, look);
    };
    clock->schedule(1, look);
    control<QPushButton>(s, "Reflash")->click();
    running = false;
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.constFirst(), QStringLiteral("100%"));
    EXPECT_EQ(control<QPushButton>(s, "Back")->text(), row.back);
    expectAllWindowsWhole();
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Step3TextsWhole,
    ::testing::Values(
        Step3Row{"ErrorCode",
                 [](sim::Options &o) {
                     o.faults = {{sim::Step::Access, sim::FaultKind::WrongByte, -1, 400, 1}};
                 },
                 QStringLiteral("Retry")},
        Step3Row{"TransferFailure",
                 [](sim::Options &o) {
                     o.refuseRecord = 60;
                     o.refuseTimes = 3;
                 },
                 QStringLiteral("Retry")},
        Step3Row{"FinishWithConfirmation", [](sim::Options &o) { o.finishAfter = 100; },
                 QStringLiteral("Restart")},
        Step3Row{"FinishAtEndOfFile", [](sim::Options &) {}, QStringLiteral("<--  Back")}),
    [](const ::testing::TestParamInfo<Step3Row> &p) { return std::string(p.param.name); });

TEST_F(TextsWhole, ListsKeepTheirDrawnSizes)
{
    startWithPrinter(fastPrinter());
    shell::PortSelection *ps = wizard->portSelection();
    wizard->show(ps);
    QCoreApplication::processEvents();
    EXPECT_EQ(control<QComboBox>(ps, "serialspeed")->geometry(),
              shell::twipsRect(2040, 720, 1695, 315));
    EXPECT_EQ(control<QComboBox>(ps, "serialhandshakeconf")->geometry(),
              shell::twipsRect(2040, 1320, 1695, 315));
}

} // namespace
