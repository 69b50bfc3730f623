#include "tests/contract/backend_contract.h"

#include <chrono>
#include <climits>
#include <tuple>

namespace tonarium::contract {

bool Harness::PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    do {
        Pump();
        if (done()) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

namespace {

// A position set from code shows in the next paint, never before the call
// returns; the panel reads its faders only there.
void PositionPaintsAtTheNextPass(Harness& h, RecordingDialog& dlg) {
    DialogBackend& w = h.Window();
    const struct {
        int id, min, max, pos, expected;
    } cases[] = {
        {IDC_TONE_3, 0, 1000, 300, 300},
        {IDC_ECHO_DELAY, 1, 1000, -333, 1},  // clamped into the range
        {IDC_KEY_VOLUME, 0, 1000, 1500, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("control " + std::to_string(c.id) + " to " + std::to_string(c.pos));
        w.SetTrackbarRange(c.id, c.min, c.max);
        h.Pump();
        dlg.log.clear();
        w.SetTrackbarPos(c.id, c.pos);
        EXPECT_EQ(w.GetTrackbarPos(c.id), c.expected);
        EXPECT_EQ(dlg.Take(), std::vector<Event>{}) << "painted before the event loop ran";
        EXPECT_TRUE(h.PumpUntil([&] { return dlg.Drawn(c.id, c.expected); })) << ::testing::PrintToString(dlg.log);
    }
}

// The same position still paints: an engine value the fader cannot show
// (Delay from Arp can ask for more than the echo fader holds) is put right
// only by that paint.
void RepeatedPositionStillPaints(Harness& h, RecordingDialog& dlg) {
    DialogBackend& w = h.Window();
    w.SetTrackbarRange(IDC_TONE_3, 0, 1000);
    w.SetTrackbarRange(IDC_ECHO_DELAY, 1, 1000);
    for (const auto& [id, pos, expected] : {std::tuple{IDC_TONE_3, 300, 300}, std::tuple{IDC_ECHO_DELAY, -333, 1}}) {
        SCOPED_TRACE("control " + std::to_string(id) + " to " + std::to_string(pos));
        w.SetTrackbarPos(id, pos);
        h.Pump();
        dlg.log.clear();
        w.SetTrackbarPos(id, pos);
        EXPECT_EQ(dlg.Take(), std::vector<Event>{}) << "painted before the event loop ran";
        EXPECT_TRUE(h.PumpUntil([&] { return dlg.Drawn(id, expected); })) << ::testing::PrintToString(dlg.log);
    }
}

// The arpeggio marks rely on this: a selection waits for RedrawNow, which
// paints before it returns.
void SelectionShowsOnlyThroughRedrawNow(Harness& h, RecordingDialog& dlg) {
    DialogBackend& w = h.Window();
    w.SetTrackbarRange(IDC_TONE_5, 0, 1000);
    w.SetTrackbarPos(IDC_TONE_5, 400);
    h.Pump();
    dlg.log.clear();
    w.SetTrackbarSelection(IDC_TONE_5, 780, 1000);
    h.Pump();
    EXPECT_EQ(dlg.TakeNotifications(), std::vector<Event>{});
    w.RedrawNow(IDC_TONE_5);
    EXPECT_EQ(dlg.Take(), (std::vector<Event>{{Ev::Draw, IDC_TONE_5, 400}}));
}

// Every write notifies before the call returns, the same text too, and the
// handler reads the text as a signed decimal, or as it stands.
void EditNotifiesEveryWrite(Harness& h, RecordingDialog& dlg) {
    DialogBackend& w = h.Window();
    w.SetDlgItemInt(IDC_FREQ_5, 528);
    EXPECT_EQ(dlg.Take(), (std::vector<Event>{{Ev::Edit, IDC_FREQ_5, 528}}));
    w.SetDlgItemInt(IDC_FREQ_5, 528);
    EXPECT_EQ(dlg.Take(), (std::vector<Event>{{Ev::Edit, IDC_FREQ_5, 528}}));

    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"", 0},
        {"-12", -12},
        {"abc", 0},
        {"0741", 741},
        {"-", 0},
        {" 42 ", 42},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 0},
        {"4294967295", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE('"' + std::string(c.text) + '"');
        w.SetDlgItemText(IDC_FREQ_1, c.text);
        EXPECT_EQ(dlg.Take(), (std::vector<Event>{{Ev::Edit, IDC_FREQ_1, c.value}}));
        EXPECT_EQ(w.GetDlgItemInt(IDC_FREQ_1), c.value);
        EXPECT_EQ(w.GetDlgItemText(IDC_FREQ_1), c.text);
    }
    h.Pump();
    EXPECT_EQ(dlg.TakeNotifications(), std::vector<Event>{});  // nothing more comes later
}

// The list sorts, ignoring case; a selection from code raises no change, the
// user's does.
void ListSelectionFromCodeIsSilent(Harness& h, RecordingDialog& dlg) {
    DialogBackend& w = h.Window();
    for (const char* s : {"gamma", "Beta two", "alpha", "Delta", "beta"}) w.AddString(IDC_SCALE, s);
    EXPECT_EQ(w.GetCurSel(IDC_SCALE), -1);
    // The search starts at item 0 and ignores case; a prefix picks the first match.
    EXPECT_EQ(w.SelectString(IDC_SCALE, "BE"), 1);
    EXPECT_EQ(w.SelectString(IDC_SCALE, "beta T"), 2);
    EXPECT_EQ(w.SelectString(IDC_SCALE, "del"), 3);
    EXPECT_EQ(w.SelectString(IDC_SCALE, "a"), 0);
    EXPECT_EQ(w.SelectString(IDC_SCALE, "zeta"), -1);
    EXPECT_EQ(w.GetCurSel(IDC_SCALE), 0);
    h.Pump();
    EXPECT_EQ(dlg.TakeNotifications(), std::vector<Event>{});

    h.UserSelectNext(IDC_SCALE);
    h.Pump();
    EXPECT_EQ(dlg.TakeNotifications(), (std::vector<Event>{{Ev::Sel, IDC_SCALE, 1}}));
    EXPECT_EQ(w.SelectString(IDC_SCALE, "gamma"), 4);  // the order as sorted
}

// A box set from code sends no click; the user's click toggles it first,
// then notifies.
void CheckBoxFromCodeSendsNoClick(Harness& h, RecordingDialog& dlg) {
    DialogBackend& w = h.Window();
    w.SetCheck(IDC_ARP_3, true);
    EXPECT_TRUE(w.IsChecked(IDC_ARP_3));
    w.SetCheck(IDC_ARP_3, false);
    EXPECT_FALSE(w.IsChecked(IDC_ARP_3));
    h.Pump();
    EXPECT_EQ(dlg.TakeNotifications(), std::vector<Event>{});

    h.UserClick(IDC_ARP_3);
    h.Pump();
    EXPECT_EQ(dlg.TakeNotifications(), (std::vector<Event>{{Ev::Click, IDC_ARP_3, 1}}));
}

// The arpeggio's fastest setting asks for 0 ms; it must run at 10.
void TimerRunsAtTenMillisecondsAtLeast(Harness& h, RecordingDialog& dlg) {
    DialogBackend& w = h.Window();
    dlg.log.clear();
    w.SetTimer(7, 1);
    const long elapsed = h.RunFor(300);
    w.KillTimer(7);
    const std::vector<Event> ticks = dlg.TakeNotifications();
    EXPECT_GE(ticks.size(), 5u);
    EXPECT_LE(static_cast<long>(ticks.size()), elapsed / 10 + 1) << "in " << elapsed << " ms";
    for (const Event& e : ticks) EXPECT_EQ(e, (Event{Ev::Timer, 7, 0}));

    h.RunFor(50);
    EXPECT_EQ(dlg.TakeNotifications(), std::vector<Event>{}) << "killed";
}

}  // namespace

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"PositionPaintsAtTheNextPass", PositionPaintsAtTheNextPass},
        {"RepeatedPositionStillPaints", RepeatedPositionStillPaints},
        {"SelectionShowsOnlyThroughRedrawNow", SelectionShowsOnlyThroughRedrawNow},
        {"EditNotifiesEveryWrite", EditNotifiesEveryWrite},
        {"ListSelectionFromCodeIsSilent", ListSelectionFromCodeIsSilent},
        {"CheckBoxFromCodeSendsNoClick", CheckBoxFromCodeSendsNoClick},
        {"TimerRunsAtTenMillisecondsAtLeast", TimerRunsAtTenMillisecondsAtLeast},
    };
    return cases;
}

}  // namespace tonarium::contract
