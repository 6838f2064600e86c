// Every screen against its layout table: place, size, caption, focus order.
// The expected values are typed in again here from the screen tables, so a
// slip in the code's own tables shows.
#include "ShellFixture.h"
#include "shell/Geometry.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>

using namespace zudezir;
using namespace zudezir::testing;

namespace {

// One control's expected place and size in twips, straight from its screen's table;
// shell::twipsRect turns them into pixels before any comparison.
struct Expected
{
    const char *name;
    int left, top, width, height;
    // Position in the tab order; -1 keeps the control out of the focus-chain check, as for the
    // status line, the labels and the picture.
    int tab;
    const char *caption; // nullptr: no caption to check
};

// One screen: the name that screen() maps to a widget, its expected window title, its client size
// in twips and its controls.
struct ScreenCase
{
    const char *screen;
    const char *title;
    int clientWidth, clientHeight;
    std::vector<Expected> controls;
};

// Worked example for Step1: sorting by tab gives Start (0), ManualDetect (1), WebBrowser (2), Exit
// (3), so the focus chain must run in that order; ScanStatus, at -1, is not checked.
const ScreenCase Screens[] = {
    {"Step1",
     "Step 1: Detection of the printer",
     5475,
     4680,
     {{"WebBrowser", 120, 120, 5295, 3495, 2, nullptr},
      {"ScanStatus", 480, 3720, 4695, 255, -1, nullptr},
      {"Exit", 920, 4080, 1575, 495, 3, "Exit"}, // moved when loaded
      {"ManualDetect", 1920, 4080, 1575, 495, 1, "Manual Detection"},
      {"Start", 2920, 4080, 1575, 495, 0, "Start"}}},
    {"PortSelection",
     "Step 1: Detection of the printer",
     5415,
     4680,
     {{"WebBrowser", 120, 120, 5175, 1695, 15, nullptr},
      {"Frame1", 600, 1800, 4095, 2175, 12, "Serial Port"},
      {"DetectedPrinter", 120, 240, 3855, 255, -1, nullptr},
      {"COM1", 600, 540, 855, 255, 4, "COM 1"},
      {"COM2", 600, 795, 855, 255, 5, "COM 2"},
      {"COM3", 600, 1035, 855, 255, 6, "COM 3"},
      {"COM4", 600, 1290, 975, 255, 7, "COM 4"},
      {"COM5", 600, 1560, 975, 210, 8, "COM 5"},
      {"COM6", 600, 1785, 855, 255, 9, "COM 6"},
      {"label", 2040, 480, 735, 255, -1, "Baudrate:"},
      {"serialspeed", 2040, 720, 1695, 315, 10, nullptr},
      {"Label1", 2040, 1080, 975, 255, -1, "Handshake:"},
      {"serialhandshakeconf", 2040, 1320, 1695, 315, 11, nullptr},
      {"DetectSerialPrinter", 2040, 1680, 1695, 375, 0, "Detect Printer"},
      {"Exit", 120, 4080, 1575, 495, 3, "Exit"},
      {"Back", 1920, 4080, 1575, 495, 2, "<--  Back"},
      {"Next", 3720, 4080, 1575, 495, 1, "Next  -->"}}},
    {"Step2",
     "Step 2: Selection of the p32 file",
     5385,
     4650,
     {{"WebBrowser", 240, 120, 4815, 2775, 5, nullptr},
      {"FileName", 240, 3240, 3975, 375, 2, nullptr},
      {"SearchFile", 4320, 3240, 735, 375, 0, "Browse"},
      {"Exit", 120, 4080, 1575, 495, 4, "Exit"},
      {"Back", 1920, 4080, 1575, 495, 3, "<--  Back"},
      {"Next", 3720, 4080, 1575, 495, 1, "Next  -->"}}},
    {"Step3",
     "Step 3: Reflashing the printer",
     5385,
     4650,
     {{"WebBrowser", 120, 120, 5175, 3495, 3, nullptr},
      {"ProgressBar", 120, 3720, 4775, 255, 4, nullptr},
      {"Percent", 4920, 3735, 495, 240, -1, "100%"},
      {"Exit", 120, 4080, 1575, 495, 2, "Exit"},
      {"Back", 1920, 4080, 1575, 495, 1, "<--  Back"},
      {"Reflash", 3720, 4080, 1575, 495, 0, "Update"}}},
    {"SplashScreen",
     "",
     5670,
     4215,
     {{"Picture1", 120, 120, 5415, 3975, -1, nullptr},
      {"Rev", 3840, 3360, 1455, 375, -1, "Rev: 2.0"}}},
};

class Layout : public ShellTest, public ::testing::WithParamInterface<ScreenCase>
{
protected:
    // Any name not matched here, "SplashScreen" included, falls through to the splash screen.
    QWidget *screen(const QString &name)
    {
        if (name == QLatin1String("Step1")) return wizard->step1();
        if (name == QLatin1String("PortSelection")) return wizard->portSelection();
        if (name == QLatin1String("Step2")) return wizard->step2();
        if (name == QLatin1String("Step3")) return wizard->step3();
        return wizard->splashScreen();
    }
};

// Buttons give their text, labels their text and group boxes their title; any other widget gives
// an empty string, so a caption listed for it would fail.
QString captionOf(QWidget *w)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w)) return b->text();
    if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
    if (auto *g = qobject_cast<QGroupBox *>(w)) return g->title();
    return {};
}

TEST_P(Layout, MatchesItsTable)
{
    const ScreenCase &c = GetParam();
    // startAtStep1 runs first because screen() reads every screen from the wizard.
    startAtStep1();
    QWidget *s = screen(QString::fromLatin1(c.screen));
    EXPECT_EQ(s->windowTitle(), QString::fromLatin1(c.title));
    EXPECT_EQ(s->size(), QSize(shell::twips(c.clientWidth), shell::twips(c.clientHeight)));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(s->minimumSize(), s->maximumSize()) << "fixed size";

    std::vector<std::pair<int, QWidget *>> focusable;
    for (const Expected &e : c.controls) {
        SCOPED_TRACE(e.name);
        QWidget *w = s->findChild<QWidget *>(QString::fromLatin1(e.name));
        ASSERT_NE(w, nullptr);
        const QRect want = shell::twipsRect(e.left, e.top, e.width, e.height);
        EXPECT_EQ(w->pos(), want.topLeft());
        EXPECT_EQ(w->height(), want.height());
        // As drawn, or just wide enough for its caption with this font.
        if (w->width() != want.width()) {
            EXPECT_GT(w->width(), want.width());
            EXPECT_LE(w->width(), std::max(w->sizeHint().width(), want.width()));
        }
        if (e.caption) {
            EXPECT_EQ(captionOf(w), QString::fromLatin1(e.caption));
        }
        // A control with tab -1, or one whose focus policy is NoFocus (such as the Frame1 group
        // box with tab 12), is left out, so the order is checked only among controls that can take
        // the focus.
        if (e.tab >= 0 && w->focusPolicy() != Qt::NoFocus) // a frame never takes the focus
            focusable.emplace_back(e.tab, w);
    }
    // The focus chain visits the controls in the order of their tab column.
    std::sort(focusable.begin(), focusable.end(),
              [](auto &a, auto &b) { return a.first < b.first; });
    // Each neighbouring pair is checked. For Step2 this is SearchFile, Next, FileName, Back, Exit,
    // WebBrowser, and the chain walked from each must reach the next.
    for (size_t i = 1; i < focusable.size(); ++i) {
        QWidget *from = focusable[i - 1].second;
        QWidget *to = focusable[i].second;
        QWidget *w = from->nextInFocusChain();
        // Skip the inner widgets of composite controls and label-like children.
        for (int guard = 0; w != to && guard < 200; ++guard) {
            // The walk stops at the first listed control it meets, so a listed control coming
            // before `to` fails the expectation. Unlisted widgets are stepped over, and the
            // 200-step guard ends the walk if the chain loops without reaching `to`.
            const bool listed = std::any_of(focusable.begin(), focusable.end(),
                                            [&](auto &p) { return p.second == w; });
            if (listed) break;
            w = w->nextInFocusChain();
        }
        EXPECT_EQ(w, to) << from->objectName().toStdString() << " -> "
                         << to->objectName().toStdString();
    }
}

// One test per table entry, named after its screen.
INSTANTIATE_TEST_SUITE_P(Screens, Layout, ::testing::ValuesIn(Screens),
                         [](const ::testing::TestParamInfo<ScreenCase> &p) {
                             return std::string(p.param.screen);
                         });

TEST_F(Layout, ColoursAndFontsOfTheScreens)
{
    startAtStep1();
    shell::PortSelection *ps = wizard->portSelection();
    // Style sheets are matched as substrings, so a colour passes only when it is written in
    // exactly this rgb() form.
    EXPECT_TRUE(
        control<QGroupBox>(ps, "Frame1")->styleSheet().contains(QStringLiteral("rgb(0, 128, 0)")));
    EXPECT_TRUE(control<QLabel>(ps, "DetectedPrinter")
                    ->styleSheet()
                    .contains(QStringLiteral("rgb(255, 255, 192)")));
    const QFont rev = control<QLabel>(wizard->splashScreen(), "Rev")->font();
    EXPECT_TRUE(rev.bold());
    // The point size is fractional, so EXPECT_DOUBLE_EQ compares it within a few units in the last
    // place instead of exactly.
    EXPECT_DOUBLE_EQ(rev.pointSizeF(), 15.75);
    EXPECT_EQ(rev.family(), QStringLiteral("Times New Roman"));
}

} // namespace
