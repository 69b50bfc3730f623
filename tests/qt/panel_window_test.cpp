// The real panel in the real window: start-up, keyboard play, ending the
// dialog, the donation page, where the window opens and where the file
// dialogs start, as the user meets them.
#include "app/TonariumApp.h"
#include "dialog/DialogTemplate.h"
#include "panel/TonariumDlg.h"
#include "tests/qt/QtTestSupport.h"
#include "ui/qt/QtDialogBackend.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tonarium::qt {

namespace {

class RecordingPanel : public CTonariumDlg {
public:
    bool PreTranslateMessage(MSG* msg) override {
        keys.push_back(*msg);
        return CTonariumDlg::PreTranslateMessage(msg);
    }
    int Count(unsigned message, std::uintptr_t vk) const {
        int n = 0;
        for (const MSG& m : keys) n += m.message == message && m.wParam == vk;
        return n;
    }
    std::vector<MSG> keys;
};

void FreshEngine() {
    g_DACBuffer.SetDefaults();
    ResetArpChooser();
    CTonariumDlg::ResetArpTimerState();
}

class Panel : public ::testing::Test {
protected:
    Panel() { FreshEngine(); }
    void SetUp() override {
        window.InitDialog();
        ASSERT_TRUE(ShowActive(window));
    }
    template <class W>
    W* Get(int id) {
        return qobject_cast<W*>(window.Control(id));
    }
    int Pos(int id) { return window.GetTrackbarPos(id); }

    RecordingPanel panel;
    QtDialogBackend window{panel, TonariumDialogTemplate()};
};

TEST_F(Panel, StartUpState) {
    EXPECT_EQ(window.Controls().size(), 48u);
    EXPECT_TRUE(window.windowTitle().startsWith("Freeware Tonarium Mixer - V1.03 - "));
    EXPECT_EQ(QApplication::focusWidget(), window.Control(IDC_SCALE));
    EXPECT_EQ(Get<QComboBox>(IDC_SCALE)->currentText(), "[7] ... Earthly Scale");

    for (int id : kToneFaderIds) EXPECT_EQ(Pos(id), 1000) << id;
    EXPECT_EQ(Pos(IDC_ARP_SPEED), 250);
    EXPECT_EQ(Pos(IDC_ARP_LEVEL), 780);
    EXPECT_EQ(Pos(IDC_ECHO_DELAY), 667);
    EXPECT_EQ(Pos(IDC_ECHO_LEVEL), 500);
    EXPECT_EQ(Pos(IDC_WHITE_NOISE), 1000);
    EXPECT_EQ(Pos(IDC_KEY_VOLUME), 500);
    const char* freqs[] = {"174", "285", "396", "417", "528", "639", "741", "852", "963"};
    for (int i = 0; i < kToneCount; ++i) {
        EXPECT_EQ(Get<QLineEdit>(kFreqEditIds[i])->text(), freqs[i]);
        EXPECT_EQ(Get<QCheckBox>(kArpBoxIds[i])->isChecked(), i >= 3 && i <= 7) << i;
    }
    EXPECT_EQ(Get<QLabel>(IDC_ARP_PERIOD_TEXT)->text(), "1/250 ms");
    EXPECT_EQ(Get<QLabel>(IDC_ECHO_DELAY_TEXT)->text(), "333 ms");
    EXPECT_EQ(Get<QSlider>(IDC_KEY_VOLUME)->orientation(), Qt::Horizontal);
    EXPECT_EQ(Get<QSlider>(IDC_ECHO_DELAY)->orientation(), Qt::Vertical);

    // The first paint carried every fader into the engine.
    EXPECT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nEchoDelayMs == 333 && g_DACBuffer.m_nArpLevel == 220; }));
    EXPECT_EQ(panel.m_nKeyVolume, 500);

    // 479 x 268 dialog units at 96 dpi, and no resizing.
    EXPECT_EQ(window.size(), QSize(719, 436));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.Control(IDC_SCALE)->geometry().topLeft(), QPoint(110, 20));
    for (int size : {16, 32, 48, 64, 128, 256})
        EXPECT_TRUE(window.windowIcon().availableSizes().contains(QSize(size, size))) << size;

    // Tab goes through the controls in template order, skipping the texts.
    std::vector<QWidget*> expected;
    for (QWidget* w : window.Controls())
        if (!qobject_cast<QLabel*>(w)) expected.push_back(w);
    std::vector<QWidget*> order{QApplication::focusWidget()};
    for (size_t i = 1; i < expected.size(); ++i) {
        Click(window, Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order, expected);
}

// Whichever control has the focus, a letter key plays its tone through the
// tone's fader and never reaches the control.
TEST_F(Panel, KeysPlayWhicheverControlHasFocus) {
    for (int focus : {IDC_SCALE, IDC_FREQ_3, IDC_TONE_1, IDC_DONATE}) {
        window.Control(focus)->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Control(focus)->hasFocus(); }));
        panel.keys.clear();

        Press(window, Qt::Key_G);
        EXPECT_EQ(Pos(IDC_TONE_5), 500) << focus;
        EXPECT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[4] == 500; })) << focus;

        Release(window, Qt::Key_G);
        EXPECT_EQ(panel.Count(WM_KEYUP, 'G'), 1) << focus;
        EXPECT_EQ(Pos(IDC_TONE_5), 1000) << focus;
        EXPECT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[4] == 0; })) << focus;

        // Shifted, the same key.
        Press(window, Qt::Key_L, Qt::ShiftModifier);
        EXPECT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[8] == 500; })) << focus;
        Release(window, Qt::Key_L, Qt::ShiftModifier);
        EXPECT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[8] == 0; })) << focus;

        EXPECT_EQ(Get<QComboBox>(IDC_SCALE)->currentIndex(), 6) << focus;
        EXPECT_EQ(Get<QLineEdit>(IDC_FREQ_3)->text(), "396") << focus;
        EXPECT_EQ(Pos(IDC_TONE_1), 1000) << focus;
    }
}

// Clicking another window while G is held: the release goes there, so the
// panel ends the tone when it loses the activation, and the release that
// comes back to it later leaves alone a fader the user set meanwhile.
TEST_F(Panel, AHeldToneEndsWhenThePanelLosesTheActivation) {
    Press(window, Qt::Key_G);
    ASSERT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[4] == 500; }));

    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    ASSERT_TRUE(ShowActive(other));
    EXPECT_EQ(Pos(IDC_TONE_5), 1000);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 0);
    Release(other, Qt::Key_G);
    EXPECT_EQ(panel.Count(WM_KEYUP, 'G'), 0);

    ASSERT_TRUE(ShowActive(window));
    window.SetTrackbarPos(IDC_TONE_5, 700);
    ASSERT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[4] == 300; }));
    Release(window, Qt::Key_G);
    QTest::qWait(50);
    EXPECT_EQ(Pos(IDC_TONE_5), 700);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 300);
}

// Ctrl+A in a frequency box selects its text, as in any edit, so the digits
// typed next replace the number instead of joining it ("174440"); nothing
// plays. Ctrl with a letter plays nothing elsewhere either.
TEST_F(Panel, CtrlWithALetterIsTheControlsShortcut) {
    QLineEdit* edit = Get<QLineEdit>(IDC_FREQ_1);
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
    edit->end(false);
    Press(window, Qt::Key_A, Qt::ControlModifier);
    QTest::qWait(50);
    EXPECT_EQ(Pos(IDC_TONE_1), 1000);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[0], 0);
    Release(window, Qt::Key_A, Qt::ControlModifier);
    for (Qt::Key k : {Qt::Key_4, Qt::Key_4, Qt::Key_0}) Click(window, k);
    EXPECT_EQ(edit->text(), "440");
    EXPECT_EQ(g_DACBuffer.m_dFrequency[0], 440.0);

    for (int focus : {IDC_TONE_1, IDC_SCALE}) {
        window.Control(focus)->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Control(focus)->hasFocus(); }));
        Press(window, Qt::Key_G, Qt::ControlModifier);
        QTest::qWait(50);
        EXPECT_EQ(Pos(IDC_TONE_5), 1000) << focus;
        EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 0) << focus;
        Release(window, Qt::Key_G, Qt::ControlModifier);
    }
    EXPECT_EQ(Pos(IDC_TONE_1), 1000);
    EXPECT_EQ(Get<QComboBox>(IDC_SCALE)->currentIndex(), 6);
}

// A held key repeats its key-down, marked as a repeat, however the window
// system reports the repeat; each one sets the fader again at the key volume
// of that moment, as on Windows.
TEST_F(Panel, HeldKeyRepeatsItsKeyDownAtTheCurrentKeyVolume) {
    auto sendRepeat = [&](QEvent::Type type) {
        QKeyEvent repeat(type, Qt::Key_G, Qt::NoModifier, "g", true);
        QApplication::sendEvent(window.windowHandle(), &repeat);
    };
    window.Control(IDC_FREQ_3)->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Control(IDC_FREQ_3)->hasFocus(); }));
    Press(window, Qt::Key_G);
    ASSERT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[4] == 500; }));

    // Key Volume dragged to the top while G is held.
    window.SetTrackbarPos(IDC_KEY_VOLUME, 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.m_nKeyVolume == 1000; }));
    sendRepeat(QEvent::KeyPress);  // marked, as with detectable auto-repeat
    EXPECT_EQ(Pos(IDC_TONE_5), 0);
    EXPECT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[4] == 1000; }));

    // Fader 5 dragged down while G is held: the next repeat puts it back.
    window.SetTrackbarPos(IDC_TONE_5, 800);
    ASSERT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[4] == 200; }));
    sendRepeat(QEvent::KeyRelease);  // a release and press pair, as plain X11 repeats
    sendRepeat(QEvent::KeyPress);
    EXPECT_EQ(Pos(IDC_TONE_5), 0);
    EXPECT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[4] == 1000; }));
    Press(window, Qt::Key_G);  // unmarked, as some systems send them

    EXPECT_EQ(panel.Count(WM_KEYDOWN, 'G'), 4);
    EXPECT_EQ(panel.Count(WM_KEYUP, 'G'), 0);
    int repeats = 0;
    for (const MSG& m : panel.keys)
        if (m.message == WM_KEYDOWN && m.wParam == 'G') repeats += (m.lParam >> 30) & 1;
    EXPECT_EQ(repeats, 3) << "every key-down after the first says the key was already down";
    EXPECT_EQ(Get<QLineEdit>(IDC_FREQ_3)->text(), "396") << "no repeat reached the box";

    Release(window, Qt::Key_G);
    EXPECT_EQ(panel.Count(WM_KEYUP, 'G'), 1);
    EXPECT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[4] == 0; }));
}

// A delay the fader cannot show stays in the engine and its label until the
// Echo Delay fader paints, which brings it down to the fader's top, 999 ms.
TEST_F(Panel, DelayFromArpBeyondTheFaderShowsUntilTheFaderPaints) {
    window.SetTrackbarPos(IDC_ARP_SPEED, 1000);
    ASSERT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nArpSpeed == 0; }));
    Get<QPushButton>(IDC_DELAY_FROM_ARP)->click();
    EXPECT_EQ(g_DACBuffer.m_nEchoDelayMs, 1333);
    EXPECT_EQ(Get<QLabel>(IDC_ECHO_DELAY_TEXT)->text(), "1333 ms");
    EXPECT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nEchoDelayMs == 999; }));
    EXPECT_EQ(Get<QLabel>(IDC_ECHO_DELAY_TEXT)->text(), "999 ms");
}

// Alt with a letter neither plays nor types, even into a frequency box.
TEST_F(Panel, AltLetterNeitherPlaysNorTypes) {
    Press(window, Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(panel.Count(WM_SYSKEYDOWN, 'G'), 1);
    EXPECT_EQ(panel.Count(WM_KEYDOWN, 'G'), 0);
    Release(window, Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(Pos(IDC_TONE_5), 1000);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 0);

    QTest::mouseClick(Get<QLineEdit>(IDC_FREQ_1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Get<QLineEdit>(IDC_FREQ_1)->hasFocus(); }));
    Click(window, Qt::Key_J, Qt::AltModifier);
    EXPECT_EQ(Get<QLineEdit>(IDC_FREQ_1)->text(), "174");
    EXPECT_EQ(g_DACBuffer.m_dFrequency[0], 174.0);
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[6], 0);
}

// Hidden or minimised, the window paints nothing; the sleep timer's glide
// must still reach the engine, and the faders show it once shown again. A
// task posted from another thread runs on the window thread, and the desktop
// can bring the window back.
TEST_F(Panel, TheSleepGlideIsHeardWithTheWindowHiddenOrMinimised) {
    CTonariumDlg::SetSleepSecondMs(1);
    for (const bool minimise : {false, true}) {
        window.SetTrackbarPos(IDC_TONE_3, 300);
        ASSERT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[2] == 700; })) << minimise;
        if (minimise)
            window.showMinimized();
        else
            window.hide();
        QTest::qWait(50);
        panel.OnMenuCommand(kMenuSleepOff + 16);  // 15 minutes of 1 ms seconds, then 600 steps
        EXPECT_TRUE(QTest::qWaitFor([] { return g_DACBuffer.m_nToneLevel[2] == 0; }, 30000)) << minimise;
        EXPECT_EQ(g_DACBuffer.m_nArpLevel, 0) << minimise;

        bool ran = false;
        std::thread other([&] { window.Post([&] { ran = QThread::currentThread() == qApp->thread(); }); });
        other.join();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran; })) << minimise;

        window.BringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << minimise;
        EXPECT_FALSE(window.isMinimized()) << minimise;
        EXPECT_EQ(Pos(IDC_TONE_3), 1000) << minimise;
        EXPECT_EQ(g_DACBuffer.m_nToneLevel[2], 0) << minimise;
        ASSERT_TRUE(ShowActive(window));
    }
    CTonariumDlg::SetSleepSecondMs(1000);
}

TEST_F(Panel, DonateOpensThePageThroughTheOpener) {
    std::vector<std::string> opened;
    QtDialogBackend::SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    QTimer::singleShot(500, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    QTest::mouseClick(Get<QPushButton>(IDC_DONATE), Qt::LeftButton);
    QtDialogBackend::SetUrlOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with("https://"));
    EXPECT_TRUE(opened[0].ends_with("/tonarium/donate.htm"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a browser opened: nothing more to say";
}

// With no browser the address shows in a message, titled with the program's
// name rather than the panel's long caption, over the middle of the panel,
// and its text can be copied.
TEST_F(Panel, DonateWithoutABrowserShowsTheAddressInAMessageOverThePanel) {
    window.move(40, 30);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.pos() == QPoint(40, 30); }));
    QtDialogBackend::SetUrlOpener([](const std::string&) { return false; });
    QString title, text;
    QPoint boxCentre;
    Qt::TextInteractionFlags flags;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        title = box->windowTitle();
        text = box->text();
        flags = box->textInteractionFlags();
        boxCentre = box->frameGeometry().center();
        box->accept();
    });
    QTest::mouseClick(Get<QPushButton>(IDC_DONATE), Qt::LeftButton);
    QtDialogBackend::SetUrlOpener({});
    EXPECT_EQ(title, "Tonarium Mixer");
    EXPECT_TRUE(text.contains(QStringLiteral("/tonarium/donate.htm"))) << text.toStdString();
    EXPECT_TRUE(flags & Qt::TextSelectableByMouse);
    const QPoint offset = boxCentre - window.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 4) << boxCentre.x() << "," << boxCentre.y();
}

// Every caption shows on one line within its box in the window's face, the
// key volume's sentence to its last word.
TEST_F(Panel, EveryCaptionFitsItsBox) {
    int checked = 0;
    for (QWidget* w : window.Controls()) {
        auto* label = qobject_cast<QLabel*>(w);
        if (!label) continue;
        for (const QString& line : label->text().split(u'\n')) {
            const int width = label->fontMetrics().horizontalAdvance(line);
            EXPECT_LE(width, label->contentsRect().width()) << line.toStdString();
            ++checked;
        }
        EXPECT_LE(label->fontMetrics().height() * (label->text().count(u'\n') + 1), label->contentsRect().height())
            << label->text().toStdString();
    }
    EXPECT_EQ(checked, 14);
}

// DoModal: Enter leaves the panel open, Escape or the close button end it.
TEST(PanelModal, EnterKeepsItOpenEscapeAndCloseEndIt) {
    for (const bool viaClose : {false, true}) {
        FreshEngine();
        CTonariumDlg dlg;
        bool stillOpenAfterEnter = false;
        QTimer::singleShot(0, [&] {
            QWidget* w = QApplication::activeModalWidget();
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(ShowActive(*w));
            Click(*w, Qt::Key_Return);
            QTest::qWait(20);
            stillOpenAfterEnter = w->isVisible();
            if (viaClose)
                w->close();
            else
                Click(*w, Qt::Key_Escape);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << viaClose;
        EXPECT_TRUE(stillOpenAfterEnter) << viaClose;
    }
}

// A panel whose template cannot be read never comes up: the user learns why
// on stderr and the program ends with a failure, not silently with success.
TEST(PanelModal, PanelThatCannotComeUpSaysWhyAndTheProgramFails) {
    struct App : CTonariumApp {
        void Run(CDialogEx& panel) { RunPanel(panel); }
    };
    class Orphan : public CDialogEx {
    public:
        Orphan() : CDialogEx(999) {}
    };

    Orphan orphan;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(orphan.DoModal(), -1);
    const std::string reason = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reason.find("no dialog with id 999"), std::string::npos) << reason;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    App failed;
    ::testing::internal::CaptureStderr();
    failed.Run(orphan);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(failed.ExitInstance(), 0);

    // A panel that came up and was closed ends the program with success.
    FreshEngine();
    CTonariumDlg panel;
    QTimer::singleShot(0, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    App closed;
    closed.Run(panel);
    EXPECT_EQ(closed.ExitInstance(), 0);
}

// Where the window opens: exactly where it is asked when any of it is then on
// the screen's work area, and centred on it otherwise.
TEST(PanelPlace, PlacedWhereAskedWhenOnAScreenElseCentred) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect work = screen->availableGeometry();
    const struct {
        std::optional<WindowPlace> asked;
        bool kept;  // else centred
    } kCases[] = {
        {std::nullopt, false},
        {WindowPlace{work.x() + 40, work.y() + 30}, true},
        {WindowPlace{work.right() - 10, work.bottom() - 10}, true},  // mostly off, still reachable
        {WindowPlace{work.x() - 300, work.y() + 5}, true},
        {WindowPlace{work.right() + 1, work.y()}, false},  // a screen since unplugged
        {WindowPlace{-30000, -30000}, false},
    };
    for (const auto& c : kCases) {
        CDialogEx dialog(IDD_TONARIUM_DIALOG);
        QtDialogBackend window(dialog, TonariumDialogTemplate());
        window.PlaceWindow(c.asked);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // By the window's own size: the frame a desktop adds is not known
        // before the window first shows.
        const QPoint centred(work.x() + (work.width() - window.width()) / 2,
                             work.y() + (work.height() - window.height()) / 2);
        const QPoint expected = c.kept ? QPoint(c.asked->x, c.asked->y) : centred;
        EXPECT_EQ(window.pos(), expected) << (c.asked ? c.asked->x : 0) << "," << (c.asked ? c.asked->y : 0);
        EXPECT_EQ(window.GetWindowPlace(), (WindowPlace{expected.x(), expected.y()}));
    }
}

// The panel, closed where it was moved to, opens there the next time.
TEST(PanelPlace, ThePanelOpensWhereItWasLeft) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    auto run = [&](const std::function<void(QtDialogBackend&)>& use) {
        FreshEngine();
        CTonariumDlg panel;
        panel.SetConfigFolder(config.path().toStdString());
        QtDialogBackend window(panel, TonariumDialogTemplate());
        window.InitDialog();
        ASSERT_TRUE(ShowActive(window));
        use(window);
        Click(window, Qt::Key_Escape);
    };
    QPoint first;
    run([&](QtDialogBackend& window) {
        first = window.pos();
        EXPECT_EQ(first, QPoint(work.x() + (work.width() - window.width()) / 2,
                                work.y() + (work.height() - window.height()) / 2))
            << "centred";
        window.move(work.x() + 17, work.y() + 23);
    });
    run([&](QtDialogBackend& window) { EXPECT_EQ(window.pos(), QPoint(work.x() + 17, work.y() + 23)); });
}

// The file dialogs start in the folder given, else the user's music folder,
// else their documents; opening offers any file too, saving only its types,
// and a save keeps an extension typed (the panel judges it), adding the
// type's only to a name without one.
TEST(PanelFileDialog, StartsWhereAskedAndOffersAllFilesForOpening) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    QDir(home.path()).mkpath("mixes");
    const std::vector<FileType> mixes = {{"Mix files", "tonmix"}};
    const std::vector<FileType> audio = {{"WAV audio", "wav"}, {"FLAC audio", "flac"}};
    const struct {
        bool save;
        std::vector<FileType> types;
        std::string folder;
        const char* make;  // a folder to make in the home first
        QString startsIn;  // in the home
        QStringList filters;
        QString typed;   // then accepted; empty: cancelled
        QString chosen;  // in the start folder
    } kCases[] = {
        {false,
         mixes,
         home.path().toStdString() + "/mixes",
         nullptr,
         "mixes",
         {"Mix files (*.tonmix)", "All files (*)"},
         "",
         ""},
        {true, mixes, "", "Documents", "Documents", {"Mix files (*.tonmix)"}, "", ""},
        {true,
         audio,
         home.path().toStdString() + "/gone",
         "Music",
         "Music",
         {"WAV audio (*.wav)", "FLAC audio (*.flac)"},
         "night.mp3",
         "night.mp3"},
        {true, audio, "", nullptr, "Music", {"WAV audio (*.wav)", "FLAC audio (*.flac)"}, "night", "night.wav"},
    };
    for (const auto& c : kCases) {
        if (c.make) QDir(home.path()).mkpath(c.make);
        CDialogEx dialog(IDD_TONARIUM_DIALOG);
        QtDialogBackend window(dialog, TonariumDialogTemplate());
        QString startedIn;
        QStringList filters;
        QTimer::singleShot(0, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(files, nullptr);
            startedIn = files->directory().absolutePath();
            filters = files->nameFilters();
            if (c.typed.isEmpty()) {
                files->reject();
                return;
            }
            files->selectFile(c.typed);
            QMetaObject::invokeMethod(files, "accept");
        });
        const std::string chosen = window.AskFileName(c.save, "Files", c.types, c.folder);
        EXPECT_EQ(startedIn, home.path() + "/" + c.startsIn);
        EXPECT_EQ(filters, c.filters);
        EXPECT_EQ(QString::fromStdString(chosen), c.chosen.isEmpty() ? "" : startedIn + "/" + c.chosen);
    }
    qputenv("HOME", oldHome);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

}  // namespace

}  // namespace tonarium::qt
