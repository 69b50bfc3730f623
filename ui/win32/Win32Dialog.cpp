#include "ui/win32/Win32Dialog.h"

#include "platform/WideText.h"
#include "res/resource.h"
#include "ui/win32/Accessible.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tonarium::win32 {

Win32Dialog::Win32Dialog(CDialogEx& dialog)
    : m_dialog(dialog),
      // A shared icon at the system's standard size; the system frees it.
      m_icon(::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME))) {}

Win32Dialog::~Win32Dialog() { Destroy(); }

bool Win32Dialog::Create(HWND owner) {
    m_ended = false;
    m_result = -1;
    m_owner = owner && ::IsWindowEnabled(owner) ? owner : nullptr;
    if (m_owner) ::EnableWindow(m_owner, FALSE);
    ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_dialog.GetTemplateId()), owner, DialogProc,
                         reinterpret_cast<LPARAM>(this));
    if (m_hwnd) NameControls(m_hwnd, m_dialog.GetTemplateId());
    if (m_hwnd) return true;
    // The caller reports why; re-enabling the owner must not change that.
    const DWORD error = ::GetLastError();
    if (m_owner) ::EnableWindow(m_owner, TRUE);
    m_owner = nullptr;
    ::SetLastError(error);
    return false;
}

int Win32Dialog::RunModalLoop() {
    MSG msg;
    while (m_hwnd && !m_ended) {
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1) break;
        if (got == 0) {
            // Leave WM_QUIT for whoever runs the loop outside this one.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    const int result = m_ended ? m_result : -1;
    Destroy();
    return result;
}

bool Win32Dialog::PreTranslate(MSG& msg) {
    return m_dialog.PreTranslateMessage(&msg) || (m_hwnd && ::IsDialogMessageA(m_hwnd, &msg));
}

void Win32Dialog::Destroy() {
    // The owner is enabled again first, so that the system hands it the activation.
    if (m_owner) {
        ::EnableWindow(m_owner, TRUE);
        if (m_hwnd && ::GetActiveWindow() == m_hwnd) ::SetActiveWindow(m_owner);
        m_owner = nullptr;
    }
    if (m_hwnd) ::DestroyWindow(m_hwnd);
}

INT_PTR CALLBACK Win32Dialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Win32Dialog*>(lParam);
        ::SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
        {
            std::lock_guard lock(self->m_postMutex);
            self->m_hwnd = hWnd;
        }
        self->m_dialog.AttachBackend(self);
        // The entries are there before the menu first opens, for tools that read it.
        self->RebuildSystemMenu();
        return self->m_dialog.OnInitDialog() ? TRUE : FALSE;
    }
    auto* self = reinterpret_cast<Win32Dialog*>(::GetWindowLongPtrA(hWnd, DWLP_USER));
    if (!self) return FALSE;
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(hWnd, DWLP_USER, 0);
        self->DropPostedTasks();
        self->m_dialog.AttachBackend(nullptr);
        return FALSE;
    }
    return self->OnMessage(message, wParam, lParam);
}

namespace {

// Our menu commands sit below the system's own (0xF000 and up) and above
// every control id.
bool IsMenuCommand(unsigned id) { return id >= 0x1000 && id < 0xF000; }

using platform::Utf8;
using platform::Wide;

void AppendMenuItems(HMENU menu, const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
        if (item.id == 0 && item.text.empty() && item.submenu.empty()) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else if (!item.submenu.empty()) {
            HMENU sub = ::CreatePopupMenu();
            AppendMenuItems(sub, item.submenu);
            ::AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), Wide(item.text).c_str());
        } else {
            ::AppendMenuW(menu, MF_STRING | (item.checked ? MF_CHECKED : MF_UNCHECKED), static_cast<UINT_PTR>(item.id),
                          Wide(item.text).c_str());
        }
    }
}

}  // namespace

void Win32Dialog::RebuildSystemMenu() {
    const std::vector<MenuItem> items = m_dialog.GetMenuItems();
    if (items.empty()) return;
    HMENU menu = ::GetSystemMenu(m_hwnd, FALSE);
    if (!menu) return;
    if (m_systemMenuBase < 0) m_systemMenuBase = ::GetMenuItemCount(menu);
    // DeleteMenu also destroys a submenu it removes.
    while (::GetMenuItemCount(menu) > m_systemMenuBase) ::DeleteMenu(menu, m_systemMenuBase, MF_BYPOSITION);
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuItems(menu, items);
}

std::string Win32Dialog::AskFileName(bool save, const std::string& title, const std::vector<FileType>& types) {
    // "Description (*.ext)", NUL, "*.ext", NUL, ..., NUL.
    std::wstring filter;
    for (const FileType& t : types) {
        filter += Wide(t.description + " (*." + t.extension + ")");
        filter += L'\0';
        filter += Wide("*." + t.extension);
        filter += L'\0';
    }
    filter += L'\0';
    const std::wstring wideTitle = Wide(title);
    const std::wstring defaultExtension = types.empty() ? std::wstring() : Wide(types.front().extension);
    wchar_t file[MAX_PATH * 4] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hwnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = static_cast<DWORD>(std::size(file));
    ofn.lpstrTitle = wideTitle.c_str();
    // Saving without an extension takes the chosen type's.
    ofn.lpstrDefExt = defaultExtension.empty() ? nullptr : defaultExtension.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    const BOOL chosen = save ? ::GetSaveFileNameW(&ofn) : ::GetOpenFileNameW(&ofn);
    return chosen ? Utf8(file) : std::string();
}

namespace {

// A message box places itself in the middle of the screen. A hook on this
// thread moves it over the dialog that owns it as it is first activated,
// before it shows, kept within that dialog's screen; over a dialog out of
// sight (minimised) it stays where the system put it.
thread_local HWND g_centreOn = nullptr;

LRESULT CALLBACK CentreOnOwner(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && g_centreOn) {
        HWND box = reinterpret_cast<HWND>(wParam);
        RECT owner, rect;
        MONITORINFO screen{};
        screen.cbSize = sizeof screen;
        if (::GetWindowRect(g_centreOn, &owner) && ::GetWindowRect(box, &rect) &&
            ::GetMonitorInfoW(::MonitorFromWindow(g_centreOn, MONITOR_DEFAULTTONEAREST), &screen)) {
            const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
            const RECT& work = screen.rcWork;
            const LONG x =
                (std::max)(work.left, (std::min)((owner.left + owner.right - width) / 2, work.right - width));
            const LONG y =
                (std::max)(work.top, (std::min)((owner.top + owner.bottom - height) / 2, work.bottom - height));
            ::SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        g_centreOn = nullptr;  // the first window activated is the box
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

// Titled with the program's name: the panel's caption is too long for a
// message box's title bar.
void Win32Dialog::ShowMessage(const std::string& text, bool error) {
    const bool shown = m_hwnd && ::IsWindowVisible(m_hwnd) && !::IsIconic(m_hwnd);
    HHOOK hook = shown ? ::SetWindowsHookExW(WH_CBT, CentreOnOwner, nullptr, ::GetCurrentThreadId()) : nullptr;
    g_centreOn = hook ? m_hwnd : nullptr;
    ::MessageBoxW(m_hwnd, Wide(text).c_str(), Wide(kMessageTitle).c_str(),
                  MB_OK | (error ? MB_ICONWARNING : MB_ICONINFORMATION));
    g_centreOn = nullptr;
    if (hook) ::UnhookWindowsHookEx(hook);
}

namespace {
// Each posted task is one of these messages; the task itself waits in our
// queue, not in the message, so a stray message from elsewhere can do no
// harm and the tasks the window leaves behind are freed with it.
constexpr UINT kPostedTask = WM_APP + 1;
}  // namespace

void Win32Dialog::Post(std::function<void()> task) {
    std::lock_guard lock(m_postMutex);
    if (!m_hwnd) return;
    m_posted.push_back(std::move(task));
    if (!::PostMessageW(m_hwnd, kPostedTask, 0, 0)) m_posted.pop_back();
}

void Win32Dialog::RunPostedTask() {
    std::function<void()> task;
    {
        std::lock_guard lock(m_postMutex);
        if (m_posted.empty()) return;
        task = std::move(m_posted.front());
        m_posted.pop_front();
    }
    task();
}

void Win32Dialog::DropPostedTasks() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_postMutex);
        m_hwnd = nullptr;
        dropped.swap(m_posted);
    }
    // Freed here, outside the lock: a task's captures may post again.
}

void Win32Dialog::BringToFront() {
    if (!m_hwnd) return;
    if (::IsIconic(m_hwnd)) ::ShowWindow(m_hwnd, SW_RESTORE);
    ::ShowWindow(m_hwnd, SW_SHOW);
    ::SetForegroundWindow(m_hwnd);
}

INT_PTR Win32Dialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kPostedTask: RunPostedTask(); return TRUE;
        case WM_APPCOMMAND:
            if (!OnAppCommand(lParam)) return FALSE;  // DefWindowProc hands it to the system
            if (m_hwnd) ::SetWindowLongPtrA(m_hwnd, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_INITMENUPOPUP:
            // The window menu is about to open: our entries as they are now.
            if (HIWORD(lParam)) RebuildSystemMenu();
            return FALSE;
        case WM_SYSCOMMAND:
            // The low four bits are the system's own.
            if (!IsMenuCommand(static_cast<unsigned>(wParam & 0xFFF0))) return FALSE;
            m_dialog.OnMenuCommand(static_cast<int>(wParam & 0xFFF0));
            return TRUE;
        case WM_ACTIVATE:
            m_dialog.OnActivate(LOWORD(wParam) != WA_INACTIVE);
            return FALSE;  // the dialog manager keeps and restores the focus
        case WM_COMMAND: return OnCommand(wParam, lParam) ? TRUE : FALSE;
        case WM_NOTIFY: return OnNotify(*reinterpret_cast<const NMHDR*>(lParam)) ? TRUE : FALSE;
        case WM_TIMER: m_dialog.OnTimer(wParam); return TRUE;
        case WM_PAINT: return OnPaintIconic() ? TRUE : FALSE;
        case WM_QUERYDRAGICON:
            // One of the few messages whose dialog-procedure result is the answer itself.
            return reinterpret_cast<INT_PTR>(m_icon);
        default: return FALSE;
    }
}

// The media keys, from the keyboard or a remote, wherever the focus is: a
// child control's DefWindowProc passes the command up to the dialog, which
// answers it here, so it goes no further.
bool Win32Dialog::OnAppCommand(LPARAM lParam) {
    MediaKey key;
    switch (GET_APPCOMMAND_LPARAM(lParam)) {
        case APPCOMMAND_MEDIA_PLAY_PAUSE: key = MediaKey::PlayPause; break;
        case APPCOMMAND_MEDIA_PLAY: key = MediaKey::Play; break;
        case APPCOMMAND_MEDIA_PAUSE: key = MediaKey::Pause; break;
        case APPCOMMAND_MEDIA_STOP: key = MediaKey::Stop; break;
        case APPCOMMAND_MEDIA_NEXTTRACK: key = MediaKey::Next; break;
        case APPCOMMAND_MEDIA_PREVIOUSTRACK: key = MediaKey::Previous; break;
        default: return false;
    }
    m_dialog.OnMediaKey(key);
    return true;
}

bool Win32Dialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const bool fromControl = lParam != 0;
    if (!fromControl && HIWORD(wParam) == 0 && IsMenuCommand(static_cast<unsigned>(id))) {
        m_dialog.OnMenuCommand(id);
        return true;
    }
    switch (HIWORD(wParam)) {
        case BN_CLICKED:  // also Esc and the close box as IDCANCEL, and Enter as IDOK
            m_dialog.OnClicked(id);
            return true;
        case EN_CHANGE:
            if (!fromControl) return false;
            m_dialog.OnEditChange(id);
            return true;
        case CBN_SELCHANGE:
            if (!fromControl) return false;
            m_dialog.OnSelChange(id);
            return true;
        default: return false;
    }
}

bool Win32Dialog::OnNotify(const NMHDR& header) {
    if (header.code != NM_CUSTOMDRAW) return false;
    // Version 6 buttons send custom draw too; only trackbars report their position this way.
    char className[32];
    if (!::GetClassNameA(header.hwndFrom, className, sizeof className) || ::lstrcmpiA(className, TRACKBAR_CLASSA) != 0)
        return false;
    m_dialog.OnCustomDraw(static_cast<int>(header.idFrom));
    ::SetWindowLongPtrA(m_hwnd, DWLP_MSGRESULT, CDRF_DODEFAULT);
    return true;
}

// While minimised the dialog shows its icon, centred in the client area.
bool Win32Dialog::OnPaintIconic() {
    if (!::IsIconic(m_hwnd)) return false;
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hwnd, &ps);
    ::SendMessageA(m_hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    ::GetClientRect(m_hwnd, &client);
    const int cx = ::GetSystemMetrics(SM_CXICON);
    const int cy = ::GetSystemMetrics(SM_CYICON);
    ::DrawIcon(dc, (client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2, m_icon);
    ::EndPaint(m_hwnd, &ps);
    return true;
}

int Win32Dialog::GetTrackbarPos(int id) {
    return static_cast<int>(::SendDlgItemMessageA(m_hwnd, id, TBM_GETPOS, 0, 0));
}

// The trackbar only invalidates itself: its paint, and with it the custom
// draw that carries the position into the engine, comes on the next pass of
// the message loop, not before this returns. A position equal to the current
// one invalidates nothing by itself, yet the engine may hold another value
// (the echo delay after "Make Delay be 4/3 Arp Period"), so it is invalidated
// here every time.
void Win32Dialog::SetTrackbarPos(int id, int pos) {
    ::SendDlgItemMessageA(m_hwnd, id, TBM_SETPOS, TRUE, pos);
    ::InvalidateRect(::GetDlgItem(m_hwnd, id), nullptr, FALSE);
}

void Win32Dialog::SetTrackbarRange(int id, int min, int max) {
    ::SendDlgItemMessageA(m_hwnd, id, TBM_SETRANGEMIN, FALSE, min);
    ::SendDlgItemMessageA(m_hwnd, id, TBM_SETRANGEMAX, FALSE, max);
}

void Win32Dialog::SetTrackbarSelection(int id, int start, int end) {
    ::SendDlgItemMessageA(m_hwnd, id, TBM_SETSELSTART, FALSE, start);
    ::SendDlgItemMessageA(m_hwnd, id, TBM_SETSELEND, FALSE, end);
}

void Win32Dialog::RedrawNow(int id) {
    ::RedrawWindow(Item(id), nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

bool Win32Dialog::IsChecked(int id) { return ::SendDlgItemMessageA(m_hwnd, id, BM_GETCHECK, 0, 0) != 0; }

void Win32Dialog::SetCheck(int id, bool checked) {
    ::SendDlgItemMessageA(m_hwnd, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Win32Dialog::AddString(int id, const std::string& text) {
    ::SendDlgItemMessageA(m_hwnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Start -1: the search begins with item 0 rather than after it.
int Win32Dialog::SelectString(int id, const std::string& prefix) {
    return static_cast<int>(::SendDlgItemMessageA(m_hwnd, id, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                                  reinterpret_cast<LPARAM>(prefix.c_str())));
}

int Win32Dialog::GetCurSel(int id) { return static_cast<int>(::SendDlgItemMessageA(m_hwnd, id, CB_GETCURSEL, 0, 0)); }

// The edit itself sends EN_CHANGE while it takes the text, so the change
// handler has run once on return.
void Win32Dialog::SetDlgItemInt(int id, unsigned value) { ::SetDlgItemInt(m_hwnd, id, value, FALSE); }

int Win32Dialog::GetDlgItemInt(int id) { return static_cast<int>(::GetDlgItemInt(m_hwnd, id, nullptr, TRUE)); }

void Win32Dialog::SetDlgItemText(int id, const std::string& text) { ::SetDlgItemTextA(m_hwnd, id, text.c_str()); }

void Win32Dialog::SetWindowText(const std::string& text) { ::SetWindowTextA(m_hwnd, text.c_str()); }

void Win32Dialog::SetProgressPos(int id, int permille) {
    ::SendDlgItemMessageA(m_hwnd, id, PBM_SETRANGE32, 0, 1000);
    ::SendDlgItemMessageA(m_hwnd, id, PBM_SETPOS, static_cast<WPARAM>(std::clamp(permille, 0, 1000)), 0);
}

void Win32Dialog::SetTimer(std::uintptr_t id, unsigned periodMs) { ::SetTimer(m_hwnd, id, periodMs, nullptr); }

void Win32Dialog::KillTimer(std::uintptr_t id) { ::KillTimer(m_hwnd, id); }

// ShellExecute tells of a failure with a value of 32 or below.
bool Win32Dialog::OpenUrl(const std::string& url) {
    const HINSTANCE result = ::ShellExecuteW(m_hwnd, L"open", Wide(url).c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool Win32Dialog::IsKeyDown(unsigned vk) { return ::GetKeyState(static_cast<int>(vk)) < 0; }

void Win32Dialog::SetIcon(bool big) {
    ::SendMessageA(m_hwnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
}

void Win32Dialog::EndDialog(int result) {
    m_ended = true;
    m_result = result;
}

}  // namespace tonarium::win32

// Modal the way the dialog manager's own loop is, but over our loop, so that
// every message passes the dialog's PreTranslateMessage first.
int CDialogEx::DoModal() {
    tonarium::win32::Win32Dialog window(*this);
    if (window.Create(::GetActiveWindow())) return window.RunModalLoop();
    // Nothing came up on screen: say why.
    const DWORD error = ::GetLastError();
    char reason[512] = "";
    if (error != 0)
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                         sizeof reason, nullptr);
    std::size_t n = std::strlen(reason);
    while (n > 0 && (reason[n - 1] == '\n' || reason[n - 1] == '\r' || reason[n - 1] == ' ')) reason[--n] = '\0';
    std::fprintf(stderr, "tonarium: cannot show the panel from dialog template %d: %s (error %lu)\n", GetTemplateId(),
                 n > 0 ? reason : "the dialog could not be created", error);
    std::fflush(stderr);
    return -1;
}
