// What the Qt window must deliver to the dialog, shown on the real widgets
// of the panel's template with a dialog that records every call.
#include "dialog/DialogTemplate.h"
#include "panel/BeatRateDialog.h"
#include "res/resource.h"
#include "tests/qt/QtTestSupport.h"
#include "ui/qt/Controls.h"
#include "ui/qt/QtDialogBackend.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace tonarium::qt {

namespace {

constexpr int kTrackbars[] = {IDC_TONE_1,    IDC_TONE_2,     IDC_TONE_3,     IDC_TONE_4,      IDC_TONE_5,
                              IDC_TONE_6,    IDC_TONE_7,     IDC_TONE_8,     IDC_TONE_9,      IDC_ARP_SPEED,
                              IDC_ARP_LEVEL, IDC_ECHO_DELAY, IDC_ECHO_LEVEL, IDC_WHITE_NOISE, IDC_KEY_VOLUME};

class Backend : public ::testing::Test {
protected:
    void SetUp() override {
        for (int id : kTrackbars) window.SetTrackbarRange(id, 0, 1000);
    }
    void Shown() { ASSERT_TRUE(ShowActive(window)); }
    Trackbar* Bar(int id) { return qobject_cast<Trackbar*>(window.Control(id)); }
    template <class W>
    W* Get(int id) {
        return qobject_cast<W*>(window.Control(id));
    }
    void Focus(int id) {
        window.Control(id)->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Control(id)->hasFocus(); }));
    }

    ProbeDialog dlg;
    QtDialogBackend window{dlg, TonariumDialogTemplate()};
};

TEST_F(Backend, PositionsSetBeforeShowReachDialogAtFirstShow) {
    int pos = 10;
    for (int id : kTrackbars) window.SetTrackbarPos(id, pos += 37);
    EXPECT_TRUE(dlg.draws.empty());
    Shown();
    pos = 10;
    for (int id : kTrackbars) {
        pos += 37;
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.DrawnWith(id, pos); }, 1000)) << id;
    }
}

// Vertical: position 0 at the top, Up and Left toward 0. Horizontal: 0 at
// the left, the same keys.
TEST_F(Backend, UserMovesRepaintAndEveryPaintCallsCustomDraw) {
    Shown();
    struct Case {
        Qt::Key key;
        int expected;
    } cases[] = {
        {Qt::Key_Up, 499},     {Qt::Key_Left, 499},     {Qt::Key_Down, 501}, {Qt::Key_Right, 501},
        {Qt::Key_PageUp, 300}, {Qt::Key_PageDown, 700}, {Qt::Key_Home, 0},   {Qt::Key_End, 1000},
    };
    for (int id : {IDC_TONE_1, IDC_KEY_VOLUME}) {
        Focus(id);
        for (const Case& c : cases) {
            window.SetTrackbarPos(id, 500);
            dlg.draws.clear();
            Click(window, c.key);
            EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.DrawnWith(id, c.expected); }, 1000))
                << "id " << id << " key " << c.key;
        }
    }

    // A wheel notch away from the user: three lines toward 0.
    Trackbar* bar = Bar(IDC_TONE_1);
    window.SetTrackbarPos(IDC_TONE_1, 500);
    QWheelEvent wheel(QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar, &wheel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.DrawnWith(IDC_TONE_1, 497); }, 1000));

    // A click in the lower part of a vertical channel pages toward it: down.
    window.SetTrackbarPos(IDC_TONE_1, 500);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.DrawnWith(IDC_TONE_1, 700); }, 1000));

    // Uncovering: a paint with no move still reports.
    dlg.draws.clear();
    bar->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.DrawnWith(IDC_TONE_1, 700); }, 1000));
}

TEST_F(Backend, SelectionShowsAsBandAtTheBottomAfterRedrawNow) {
    Shown();
    window.SetTrackbarPos(IDC_TONE_5, 0);  // thumb out of the way, at the top
    dlg.draws.clear();
    window.SetTrackbarSelection(IDC_TONE_5, 780, 1000);
    EXPECT_TRUE(dlg.draws.empty());
    window.RedrawNow(IDC_TONE_5);
    ASSERT_EQ(dlg.draws, (std::vector<Draw>{{IDC_TONE_5, 0}}));

    const QImage image = Bar(IDC_TONE_5)->grab().toImage();
    const QColor band = Bar(IDC_TONE_5)->palette().color(QPalette::Highlight);
    auto rowHasBand = [&](int y) {
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == band) return true;
        return false;
    };
    // 780..1000 is the lowest fifth of the travel.
    EXPECT_TRUE(rowHasBand(image.height() * 9 / 10));
    EXPECT_FALSE(rowHasBand(image.height() * 6 / 10));
    EXPECT_FALSE(rowHasBand(image.height() * 3 / 10));
}

TEST_F(Backend, CheckBoxTogglesFromMouseAndSpace) {
    Shown();
    QTest::mouseClick(Get<QCheckBox>(IDC_ARP_1), Qt::LeftButton);
    EXPECT_EQ(dlg.clicks, std::vector<int>{IDC_ARP_1});
    EXPECT_TRUE(window.IsChecked(IDC_ARP_1));

    Focus(IDC_ARP_2);
    Click(window, Qt::Key_Space);
    EXPECT_EQ(dlg.clicks, (std::vector<int>{IDC_ARP_1, IDC_ARP_2}));
    EXPECT_TRUE(window.IsChecked(IDC_ARP_2));
}

TEST_F(Backend, PushButtonsEnterAndEscape) {
    Shown();
    QTest::mouseClick(Get<QPushButton>(IDC_ZERO), Qt::LeftButton);
    EXPECT_EQ(dlg.clicks, std::vector<int>{IDC_ZERO});

    // Enter presses the focused push button, and anywhere else sends IDOK.
    dlg.clicks.clear();
    Focus(IDC_DONATE);
    Click(window, Qt::Key_Return);
    Focus(IDC_FREQ_2);
    Click(window, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dlg.clicks, (std::vector<int>{IDC_DONATE, IDOK}));
}

TEST_F(Backend, EscapeAndCloseButtonCancel) {
    for (const bool viaClose : {false, true}) {
        dlg.clicks.clear();
        Shown();
        Focus(IDC_SCALE);
        if (viaClose)
            window.close();
        else
            Click(window, Qt::Key_Escape);
        EXPECT_EQ(dlg.clicks, std::vector<int>{IDCANCEL}) << viaClose;
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result(), IDCANCEL);
    }
}

// A dialog the panel opens over itself (a file dialog, a message) has its own
// keys: the panel's key play must not take the letters of a file name.
TEST_F(Backend, KeysTypedInADialogOverThePanelStayThere) {
    Shown();
    QDialog child(&window);
    auto* edit = new QLineEdit(&child);
    ASSERT_TRUE(ShowActive(child));
    edit->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
    dlg.keys.clear();
    Click(child, Qt::Key_A);
    Click(child, Qt::Key_S);
    EXPECT_TRUE(dlg.keys.empty());
    EXPECT_EQ(edit->text(), "as");
}

TEST_F(Backend, EditTakesDigitsFromKeyboard) {
    Shown();
    window.SetDlgItemInt(IDC_FREQ_1, 528);
    dlg.editChanges.clear();
    Focus(IDC_FREQ_1);
    Get<QLineEdit>(IDC_FREQ_1)->end(false);
    Click(window, Qt::Key_7);
    Click(window, Qt::Key_X);
    Click(window, Qt::Key_Minus);
    EXPECT_EQ(Get<QLineEdit>(IDC_FREQ_1)->text(), "5287");
    EXPECT_EQ(dlg.editChanges, std::vector<int>{IDC_FREQ_1});
    EXPECT_EQ(Get<QLineEdit>(IDC_FREQ_1)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

// Digits only, whatever the modifiers and however the text comes: typed with
// Alt, Ctrl or Meta (a Windows edit types nothing then), pasted or dropped.
TEST_F(Backend, DigitsOnlyEditRefusesEverythingElse) {
    Shown();
    QLineEdit* edit = Get<QLineEdit>(IDC_FREQ_1);
    window.SetDlgItemInt(IDC_FREQ_1, 174);
    Focus(IDC_FREQ_1);
    edit->end(false);
    dlg.editChanges.clear();

    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } refused[] = {
        {Qt::Key_J, Qt::AltModifier},
        {Qt::Key_5, Qt::AltModifier},
        {Qt::Key_J, Qt::MetaModifier},
        {Qt::Key_5, Qt::MetaModifier},
        {Qt::Key_J, Qt::ControlModifier},
        {Qt::Key_5, Qt::ControlModifier},
        {Qt::Key_X, Qt::ShiftModifier},
        {Qt::Key_Space, Qt::NoModifier},
        {Qt::Key_J, Qt::AltModifier | Qt::ShiftModifier},
    };
    for (const Key& k : refused) {
        Click(window, k.key, k.mods);
        EXPECT_EQ(edit->text(), "174") << "key " << k.key << " modifiers " << k.mods.toInt();
    }
    EXPECT_TRUE(dlg.editChanges.empty());

    // Pasted: all digits or nothing. Editing keys and shortcuts still work.
    const struct {
        const char* clipboard;
        const char* expected;
    } pastes[] = {{"12a", "174"}, {"-5", "174"}, {" 42", "174"}, {"\n", "174"}, {"99", "17499"}};
    for (const auto& p : pastes) {
        window.SetDlgItemInt(IDC_FREQ_1, 174);
        edit->end(false);
        QApplication::clipboard()->setText(QString::fromLatin1(p.clipboard));
        Click(window, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->text(), p.expected) << "Ctrl+V of '" << p.clipboard << "'";
        window.SetDlgItemInt(IDC_FREQ_1, 174);
        edit->end(false);
        edit->paste();  // the context menu's Paste
        EXPECT_EQ(edit->text(), p.expected) << "Paste of '" << p.clipboard << "'";
    }

    window.SetDlgItemInt(IDC_FREQ_1, 174);
    Click(window, Qt::Key_A, Qt::ControlModifier);
    Click(window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "174");
    Click(window, Qt::Key_Backspace);
    Click(window, Qt::Key_9);
    EXPECT_EQ(edit->text(), "9");
    Click(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), "174");
}

// Export Audio's progress dialog: a bar under the text, in thousandths of
// its length, with no text of its own.
TEST(ProgressDialog, HasABarUnderTheTextThatTakesThousandths) {
    ProbeDialog dlg;
    QtDialogBackend window{dlg, EmbeddedDialogTemplate(IDD_PROGRESS_DIALOG)};
    auto* bar = qobject_cast<QProgressBar*>(window.Control(IDC_PROGRESS_BAR));
    ASSERT_NE(bar, nullptr);
    const QWidget* text = window.Control(IDC_PROGRESS_TEXT);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(bar->geometry().top(), text->geometry().bottom());
    EXPECT_LT(bar->geometry().bottom(), window.Control(IDCANCEL)->geometry().top());
    EXPECT_EQ(bar->geometry().left(), text->geometry().left());
    EXPECT_EQ(bar->geometry().width(), text->geometry().width());
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(bar->accessibleName(), "Export progress");
    const std::pair<int, int> cases[] = {{0, 0}, {137, 137}, {1000, 1000}, {1500, 1000}, {-3, 0}};
    for (const auto& [set, shown] : cases) {
        window.SetProgressPos(IDC_PROGRESS_BAR, set);
        EXPECT_EQ(bar->value(), shown) << set;
    }
    EXPECT_EQ(bar->maximum(), 1000);
}

// The beat's Other Rate, built from its template: the edit takes a decimal
// point or comma as typed, Enter refuses a rate out of range in a message
// over it, and OK takes a good one.
TEST(BeatRate, TheDialogTakesARateTypedWithADecimal) {
    BeatRateDialog dialog(100);
    QString shown;
    QStringList refusals;
    QTimer boxes;  // answers every message as it comes
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            refusals.push_back(box->text());
            box->accept();
        }
    });
    boxes.start(20);
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<QtDialogBackend*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(ShowActive(*window));
        auto* edit = qobject_cast<QLineEdit*>(window->Control(IDC_BEAT_RATE));
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); })) << "the edit takes the first keys";
        shown = edit->text();
        edit->selectAll();
        QTest::keyClicks(edit, "40.5");
        Click(*window, Qt::Key_Return);
        EXPECT_TRUE(window->isVisible()) << "a refused rate keeps the dialog open";
        edit->selectAll();
        QTest::keyClicks(edit, "7,5");
        QTest::mouseClick(qobject_cast<QPushButton*>(window->Control(IDOK)), Qt::LeftButton);
        if (window->isVisible()) window->close();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(shown, "10");
    ASSERT_EQ(refusals.size(), 1) << refusals.join(" / ").toStdString();
    EXPECT_TRUE(refusals[0].contains("'40.5'")) << refusals[0].toStdString();
    EXPECT_EQ(dialog.Tenths(), 75);
}

TEST_F(Backend, ArrowKeysStepTheClosedList) {
    for (const char* s : {"Alpha", "beta", "delta", "gamma"}) window.AddString(IDC_SCALE, s);
    window.SelectString(IDC_SCALE, "delta");
    Shown();
    Focus(IDC_SCALE);
    Click(window, Qt::Key_Down);
    Click(window, Qt::Key_Up);
    Click(window, Qt::Key_Up);
    EXPECT_EQ(dlg.selChanges, (std::vector<Draw>{{IDC_SCALE, 3}, {IDC_SCALE, 2}, {IDC_SCALE, 1}}));
    EXPECT_FALSE(Get<QComboBox>(IDC_SCALE)->view()->isVisible());
}

}  // namespace

}  // namespace tonarium::qt
