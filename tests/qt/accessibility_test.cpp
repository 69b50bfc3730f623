// What a screen reader finds in the real panel window: walked from the window
// through Qt's accessibility interfaces, as an assistive bridge does.
#include "dialog/DialogTemplate.h"
#include "panel/TonariumDlg.h"
#include "tests/qt/QtTestSupport.h"
#include "ui/qt/Controls.h"
#include "ui/qt/QtDialogBackend.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tonarium::qt {

namespace {

// Every interface under `iface`, by the object it stands for.
void Walk(QAccessibleInterface* iface, std::map<QObject*, QAccessibleInterface*>& found, int depth = 0) {
    ASSERT_LT(depth, 32) << "the tree loops";
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child) continue;
        if (child->object()) found[child->object()] = child;
        Walk(child, found, depth + 1);
    }
}

QAccessible::Role RoleFor(QWidget* w) {
    if (qobject_cast<Trackbar*>(w)) return QAccessible::Slider;
    if (qobject_cast<QLineEdit*>(w)) return QAccessible::EditableText;
    if (qobject_cast<QCheckBox*>(w)) return QAccessible::CheckBox;
    if (qobject_cast<QPushButton*>(w)) return QAccessible::PushButton;
    if (qobject_cast<QComboBox*>(w)) return QAccessible::ComboBox;
    if (qobject_cast<QLabel*>(w)) return QAccessible::StaticText;
    return QAccessible::NoRole;
}

// The name a reader speaks. A combo box on this platform is named by its
// current item, and its label comes through the label relation.
QString Spoken(QAccessibleInterface* iface) {
    if (iface->role() != QAccessible::ComboBox) return iface->text(QAccessible::Name);
    const auto labels = iface->relations(QAccessible::Label);
    return labels.size() == 1 ? labels.front().first->text(QAccessible::Name) : QString();
}

class Accessibility : public ::testing::Test {
protected:
    Accessibility() {
        g_DACBuffer.SetDefaults();
        ResetArpChooser();
        CTonariumDlg::ResetArpTimerState();
    }
    void SetUp() override {
        window.InitDialog();
        ASSERT_TRUE(ShowActive(window));
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
        ASSERT_NE(root, nullptr);
        Walk(root, found);
    }
    // The interface the walk reached for control `id`, or null.
    QAccessibleInterface* Of(int id) {
        const auto it = found.find(window.Control(id));
        return it == found.end() ? nullptr : it->second;
    }
    QString Text(int id, QAccessible::Text what) {
        QAccessibleInterface* iface = Of(id);
        if (!iface) return QStringLiteral("<not reached>");
        return what == QAccessible::Name ? Spoken(iface) : iface->text(what);
    }

    CTonariumDlg panel;
    QtDialogBackend window{panel, TonariumDialogTemplate()};
    std::map<QObject*, QAccessibleInterface*> found;
};

TEST_F(Accessibility, EveryControlIsReachedWithItsOwnNameAndRole) {
    std::set<QString> names;
    int withId = 0;
    for (const DlgControl& c : TonariumDialogTemplate().controls) {
        if (c.id == IDC_STATIC) continue;
        ++withId;
        SCOPED_TRACE("control " + std::to_string(c.id));
        QAccessibleInterface* iface = Of(c.id);
        ASSERT_NE(iface, nullptr);
        const QString name = Spoken(iface);
        EXPECT_FALSE(name.trimmed().isEmpty());
        EXPECT_TRUE(names.insert(name.toLower()).second) << "two controls are both called " << name.toStdString();
        EXPECT_EQ(iface->role(), RoleFor(window.Control(c.id)));
        EXPECT_NE(iface->role(), QAccessible::NoRole);
    }
    EXPECT_EQ(withId, 41);

    // The static texts too: all 48 controls are read with a name and a role.
    ASSERT_EQ(window.Controls().size(), 48u);
    for (QWidget* w : window.Controls()) {
        const auto it = found.find(w);
        ASSERT_NE(it, found.end()) << w->metaObject()->className();
        EXPECT_FALSE(Spoken(it->second).trimmed().isEmpty()) << w->metaObject()->className();
        EXPECT_NE(it->second->role(), QAccessible::NoRole);
    }

    const std::pair<int, const char*> rows[] = {
        {IDC_TONE_5, "Tone 5 level"},  {IDC_FREQ_5, "Tone 5 frequency"}, {IDC_ARP_5, "Arp 5"},
        {IDC_ARP_SPEED, "Arp Speed"},  {IDC_ECHO_DELAY, "Echo Delay"},   {IDC_KEY_VOLUME, "Key Volume"},
        {IDC_SCALE, "Tonarium Scale"}, {IDC_DONATE, "Donate"},           {IDC_ARP_PERIOD_TEXT, "Arp period"},
    };
    for (const auto& [id, name] : rows) EXPECT_EQ(Text(id, QAccessible::Name), name) << id;
}

// A caption the panel rewrites renames the control it labels, for the eye and
// the reader alike.
TEST_F(Accessibility, RewrittenCaptionRenamesItsControl) {
    EXPECT_EQ(Text(IDC_WHITE_NOISE, QAccessible::Name), "White Noise");
    window.SetLabelOf(IDC_WHITE_NOISE, "Pink\nNoise");
    EXPECT_EQ(Text(IDC_WHITE_NOISE, QAccessible::Name), "Pink Noise");
    bool shown = false;
    for (QWidget* w : window.Controls())
        if (auto* label = qobject_cast<QLabel*>(w); label && label->text() == "Pink\nNoise") shown = true;
    EXPECT_TRUE(shown) << "the caption under the fader reads Pink Noise";
}

// The position of a vertical fader runs from the top; what is read is the
// level the panel gives the engine, whether the panel or the user moves it.
TEST_F(Accessibility, FaderReadsTheUsersLevelAsItMoves) {
    EXPECT_EQ(Text(IDC_TONE_5, QAccessible::Description), "level 0");  // all the way down
    EXPECT_EQ(Text(IDC_ARP_SPEED, QAccessible::Description), QStringLiteral("level %1").arg(g_DACBuffer.m_nArpSpeed));

    window.SetTrackbarPos(IDC_TONE_5, 750);
    EXPECT_EQ(Text(IDC_TONE_5, QAccessible::Description), "level 250");

    window.Control(IDC_TONE_5)->setFocus();
    Click(window, Qt::Key_Up);
    ASSERT_EQ(window.GetTrackbarPos(IDC_TONE_5), 749);
    EXPECT_EQ(Text(IDC_TONE_5, QAccessible::Description), "level 251");
    EXPECT_EQ(g_DACBuffer.m_nToneLevel[4], 251);
}

// The timing labels keep their names while the panel rewrites their text.
TEST_F(Accessibility, TimingLabelReadsItsCurrentText) {
    window.SetDlgItemText(IDC_ECHO_DELAY_TEXT, "123 ms");
    EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT, QAccessible::Name), "Echo delay time");
    EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT, QAccessible::Description), "123 ms");
    EXPECT_EQ(Text(IDC_ECHO_DELAY_TEXT, QAccessible::Value), "123 ms");
}

}  // namespace

}  // namespace tonarium::qt
