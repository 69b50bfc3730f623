/*
 * Stands in for a real window so tests can drive a dialog and inspect it without a screen. Calls
 * from the dialog change in-memory controls or are logged, while the user-side methods change a
 * control and then call the dialog's handlers, as window messages would. Trackbar changes reach
 * the dialog through painting: they queue an id, and Pump later paints it and calls OnCustomDraw.
 * Tests therefore need a Pump, directly or through Drag or Elapse, before checking what a moved
 * trackbar caused.
 */
#include "tests/panel/FakeBackend.h"

#include "dialog/DialogTemplate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace tonarium {

namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr char kTrackbar[] = "msctls_trackbar32";

}  // namespace

// The dialog keeps a pointer to this object until the destructor detaches it, so the dialog must
// outlive the backend.
FakeBackend::FakeBackend(CDialogEx& dlg) : m_dlg(dlg) {
    for (const DlgControl& c : EmbeddedDialogTemplate(dlg.GetTemplateId()).controls) {
        if (c.id == -1) continue;  // IDC_STATIC: never addressed
        m_controls[c.id].windowClass = c.windowClass;
    }
    m_dlg.AttachBackend(this);
}

FakeBackend::~FakeBackend() { m_dlg.AttachBackend(nullptr); }

FakeBackend::Control& FakeBackend::At(int id) { return Expect(id, nullptr); }

// Looks a control up and checks its class; a null windowClass accepts any. Either mismatch fails
// the test without stopping it: a wrong class still yields the real control, an unknown id a
// dummy.
FakeBackend::Control& FakeBackend::Expect(int id, const char* windowClass) {
    static Control nowhere;
    const auto it = m_controls.find(id);
    if (it == m_controls.end()) {
        ADD_FAILURE() << "the panel has no control " << id;
        // Reset on each miss, so values written to the shared dummy by an earlier bad id do not
        // show up here.
        return nowhere = Control{};
    }
    if (windowClass && it->second.windowClass != windowClass)
        ADD_FAILURE() << "control " << id << " is a " << it->second.windowClass << ", not a " << windowClass;
    return it->second;
}

void FakeBackend::Paint(int id) {
    Control& c = At(id);
    // Cleared before OnCustomDraw runs, so a handler that moves this same trackbar can queue a new
    // paint.
    c.paintPending = false;
    c.shownSelStart = c.selStart;
    c.shownSelEnd = c.selEnd;
    ++c.paints;
    if (c.windowClass == kTrackbar) m_dlg.OnCustomDraw(id);
}

void FakeBackend::Invalidate(int id) {
    Control& c = At(id);
    if (c.paintPending) return;  // one paint covers any number of changes
    c.paintPending = true;
    m_pending.push_back(id);
}

int FakeBackend::GetTrackbarPos(int id) { return Expect(id, kTrackbar).pos; }

void FakeBackend::SetTrackbarPos(int id, int pos) {
    Control& c = Expect(id, kTrackbar);
    c.pos = std::clamp(pos, c.min, c.max);
    Invalidate(id);
}

// Pulls the position into the new range but queues no paint, so the dialog hears nothing of a
// position moved this way.
void FakeBackend::SetTrackbarRange(int id, int min, int max) {
    Control& c = Expect(id, kTrackbar);
    c.min = min;
    c.max = max;
    c.pos = std::clamp(c.pos, min, max);
}

// Only stores the selection; shownSelStart and shownSelEnd follow at the next paint, which
// something else must cause.
void FakeBackend::SetTrackbarSelection(int id, int start, int end) {
    Control& c = Expect(id, kTrackbar);
    c.selStart = start;
    c.selEnd = end;
}

// Leaves any queued entry for the id in m_pending; Pump skips it because the paint has cleared
// paintPending.
void FakeBackend::RedrawNow(int id) {
    if (shown) Paint(id);
}

void FakeBackend::Pump() {
    std::vector<std::function<void()>> posted;
    {
        // The lock covers only the swap. Tasks run unlocked, so one may call Post without
        // deadlock; what it posts waits for the next Pump.
        std::lock_guard lock(m_postedMutex);
        posted.swap(m_posted);
    }
    for (auto& task : posted) task();
    // The queue is kept while hidden, so those paints happen in the first Pump after `shown` is
    // true again.
    if (!shown) return;
    // A paint may invalidate again; that waits for the pass after.
    const std::vector<int> ids = std::move(m_pending);
    m_pending.clear();
    // An id can be stale or listed twice, if RedrawNow painted it and it was then invalidated
    // again; the flag makes it paint once.
    for (int id : ids)
        if (At(id).paintPending) Paint(id);
}

void FakeBackend::Elapse(unsigned ms) {
    Pump();
    const std::uint64_t end = m_now + ms;
    for (;;) {
        auto next = m_due.end();
        // Finds the earliest timer due by `end`; on a tie the lower id wins, since the map is
        // ordered and the comparison strict. With periods of 10 and 20, Elapse(20) fires at 10,
        // then both at 20.
        for (auto it = m_due.begin(); it != m_due.end(); ++it)
            if (it->second <= end && (next == m_due.end() || it->second < next->second)) next = it;
        if (next == m_due.end()) break;
        const std::uintptr_t id = next->first;
        m_now = next->second;
        // Must come before OnTimer, which may kill this timer and so invalidate `next`. If the
        // handler sets it again instead, the new period counts from this tick, as m_now is already
        // there.
        next->second += timers.at(id);
        m_dlg.OnTimer(id);
        Pump();
    }
    m_now = end;
}

bool FakeBackend::IsChecked(int id) { return Expect(id, "Button").checked; }

void FakeBackend::SetCheck(int id, bool checked) { Expect(id, "Button").checked = checked; }

void FakeBackend::AddString(int id, const std::string& text) {
    std::vector<std::string>& items = Expect(id, "ComboBox").items;
    // Keeps the list sorted without regard to case, as a sorted combo box does; an equal text goes
    // after those present. Adding "banana" to "Apple", "Cherry" puts it at index 1.
    const auto at = std::upper_bound(items.begin(), items.end(), text,
                                     [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    items.insert(at, text);
}

// Selects the first item that starts with `prefix`, ignoring case. Without a match the old
// selection stays. OnSelChange is not called, unlike in Choose.
int FakeBackend::SelectString(int id, const std::string& prefix) {
    Control& c = Expect(id, "ComboBox");
    for (std::size_t i = 0; i < c.items.size(); ++i) {
        if (Lower(c.items[i]).rfind(Lower(prefix), 0) == 0) return c.curSel = static_cast<int>(i);
    }
    return -1;
}

int FakeBackend::GetCurSel(int id) { return Expect(id, "ComboBox").curSel; }

// The handler runs before this returns and already sees the new text. A value above INT_MAX is
// written in full but reads back as 0 through GetDlgItemInt.
void FakeBackend::SetDlgItemInt(int id, unsigned value) {
    Expect(id, "Edit").text = std::to_string(value);
    m_dlg.OnEditChange(id);
}

int FakeBackend::GetDlgItemInt(int id) {
    // Spaces around, a sign, digits and nothing else; out of range reads 0.
    const std::string& text = Expect(id, "Edit").text;
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    const bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    const std::size_t digits = i;
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        // Stops before v can overflow, yet lets 2147483648 through: with a minus sign that is
        // INT_MIN, and without one the last line turns it into 0.
        if (v > static_cast<long long>(INT_MAX) + 1) return 0;
    }
    // Rejects a lone sign and anything but spaces after the digits: " -42 " gives -42, while "-",
    // "12a" and "1 2" give 0.
    if (i == digits || text.find_first_not_of(' ', i) != std::string::npos) return 0;
    if (negative) v = -v;
    return v < INT_MIN || v > INT_MAX ? 0 : static_cast<int>(v);
}

// An edit tells of every write, as SetDlgItemInt does; labels say nothing.
void FakeBackend::SetDlgItemText(int id, const std::string& text) {
    Control& c = At(id);
    c.text = text;
    if (c.windowClass == "Edit") m_dlg.OnEditChange(id);
}

void FakeBackend::SetWindowText(const std::string& text) { caption = text; }

// Setting a running timer again replaces its period and restarts its wait from now. Periods under
// 10 ms are raised to 10, but the log keeps the requested number. The parentheses around std::max
// keep a Windows `max` macro from expanding.
void FakeBackend::SetTimer(std::uintptr_t id, unsigned periodMs) {
    timers[id] = (std::max)(periodMs, 10u);
    m_due[id] = m_now + timers[id];
    timerLog.push_back("set " + std::to_string(id) + " " + std::to_string(periodMs));
}

// Both maps change together here and in SetTimer, since Elapse looks up in `timers` each id it
// finds in m_due. Killing an unknown id is still logged.
void FakeBackend::KillTimer(std::uintptr_t id) {
    timers.erase(id);
    m_due.erase(id);
    timerLog.push_back("kill " + std::to_string(id));
}

bool FakeBackend::OpenUrl(const std::string& url) {
    urls.push_back(url);
    return browser;
}

bool FakeBackend::IsKeyDown(unsigned vk) { return keysDown.count(vk) != 0; }

void FakeBackend::SetProgressPos(int id, int permille) {
    Expect(id, "msctls_progress32").pos = std::clamp(permille, 0, 1000);
}

void FakeBackend::SetIcon(bool big) { icons.push_back(big); }

void FakeBackend::EndDialog(int result) { endResults.push_back(result); }

// Logs the request before answering, so cancelled dialogs count too. A save titled "Save Mix"
// offering tonmix is logged as "save Save Mix tonmix".
std::string FakeBackend::AskFileName(bool save, const std::string& title, const std::vector<FileType>& types,
                                     const std::string& folder) {
    std::string ask = (save ? "save " : "open ") + title;
    for (const FileType& t : types) ask += " " + t.extension;
    fileAsks.push_back(ask);
    fileFolders.push_back(folder);
    if (fileAnswers.empty()) return {};
    std::string answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

void FakeBackend::ShowMessage(const std::string& text, bool) { messages.push_back(text); }

// May be called from another thread; the task runs later, on the thread that calls Pump.
void FakeBackend::Post(std::function<void()> task) {
    std::lock_guard lock(m_postedMutex);
    m_posted.push_back(std::move(task));
}

void FakeBackend::BringToFront() {
    ++raised;
    shown = true;
}

std::function<int(CDialogEx&)> FakeBackend::modal;

// The dialog learns of the move only through the paint, so while the window is not shown this
// changes the position and leaves the paint queued.
void FakeBackend::Drag(int id, int pos) {
    Control& c = Expect(id, kTrackbar);
    c.pos = std::clamp(pos, c.min, c.max);
    Invalidate(id);
    Pump();
}

void FakeBackend::Click(int id) {
    const auto it = m_controls.find(id);
    // IDOK and IDCANCEL come from keys and the caption, not from a control.
    if (it != m_controls.end()) {
        Control& c = Expect(id, "Button");
        const DlgControl* tc = TonariumDialogTemplate().FindControl(id);
        // Toggled before OnClicked, so the handler reads the new state through IsChecked.
        if (tc && tc->Has("BS_AUTOCHECKBOX")) c.checked = !c.checked;
    }
    m_dlg.OnClicked(id);
}

void FakeBackend::Type(int id, const std::string& text) {
    Expect(id, "Edit").text = text;
    m_dlg.OnEditChange(id);
}

void FakeBackend::Choose(int id, int index) {
    Expect(id, "ComboBox").curSel = index;
    m_dlg.OnSelChange(id);
}

// Modifier keys are not part of the message; a test puts them in keysDown, where IsKeyDown finds
// them.
bool FakeBackend::Key(unsigned message, unsigned vk) {
    MSG msg{};
    msg.message = message;
    msg.wParam = vk;
    return m_dlg.PreTranslateMessage(&msg);
}

// Neither moves the clock nor shifts the timer's next due time, and does not pump, so paints the
// handler causes wait for the caller's Pump.
void FakeBackend::Tick(std::uintptr_t id) { m_dlg.OnTimer(id); }

}  // namespace tonarium

namespace {
// Nested dialogs run through the test's `modal`; the tests start with it given.
const bool kFakeModalRunner = (tonarium::SetModalRunner([](CDialogEx& dialog) {
                                   return tonarium::FakeBackend::modal ? tonarium::FakeBackend::modal(dialog) : -1;
                               }),
                               true);
}  // namespace
