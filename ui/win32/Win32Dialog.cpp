#include "ui/win32/Win32Dialog.h"

#include "dialog/ControlNames.h"
#include "dialog/DialogTemplate.h"
#include "platform/WideText.h"
#include "res/resource.h"
#include "ui/win32/Accessible.h"

#include <commctrl.h>
#include <commdlg.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace tonarium::win32 {

Win32Dialog::Win32Dialog(CDialogEx& dialog)
    : m_dialog(dialog),
      // A shared icon at the system's standard size; the system frees it.
      m_icon(::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME))) {}

Win32Dialog::~Win32Dialog() { Destroy(); }

namespace {

// A function of user32 that older systems lack, or null there.
template <class Fn>
Fn UserProc(const char* name) {
    HMODULE user = ::GetModuleHandleA("user32.dll");
    const FARPROC proc = user ? ::GetProcAddress(user, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// The dialog lays itself out again on a change of DPI (LayOutForDpi), from
// its template; the dialog manager's own rescaling of the controls would
// fight it.
void KeepDpiChangesToOurselves(HWND dialog) {
    using SetBehaviorFn = BOOL(WINAPI*)(HWND, DIALOG_DPI_CHANGE_BEHAVIORS, DIALOG_DPI_CHANGE_BEHAVIORS);
    if (const auto setBehavior = UserProc<SetBehaviorFn>("SetDialogDpiChangeBehavior"))
        setBehavior(dialog, DDC_DISABLE_ALL, DDC_DISABLE_ALL);
}

}  // namespace

bool Win32Dialog::Create(HWND owner) {
    m_ended = false;
    m_result = -1;
    m_owner = owner && ::IsWindowEnabled(owner) ? owner : nullptr;
    if (m_owner) ::EnableWindow(m_owner, FALSE);
    ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_dialog.GetTemplateId()), owner, DialogProc,
                         reinterpret_cast<LPARAM>(this));
    if (m_hwnd) NameControls(m_hwnd, m_dialog.GetTemplateId());
    if (m_hwnd) KeepDpiChangesToOurselves(m_hwnd);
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
        // The controls have gone, and with them the last user of the font.
        if (self->m_dpiFont) ::DeleteObject(std::exchange(self->m_dpiFont, nullptr));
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
            ::AppendMenuW(
                menu, MF_STRING | (item.checked ? MF_CHECKED : MF_UNCHECKED) | (item.enabled ? MF_ENABLED : MF_GRAYED),
                static_cast<UINT_PTR>(item.id), Wide(item.text).c_str());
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

namespace {

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string Win32Dialog::DefaultFolder() {
    for (const KNOWNFOLDERID& id : {FOLDERID_Music, FOLDERID_Documents}) {
        PWSTR path = nullptr;
        const HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
        const std::string folder = SUCCEEDED(hr) && path ? Utf8(path) : std::string();
        ::CoTaskMemFree(path);
        if (!folder.empty() && IsFolder(folder)) return folder;
    }
    return {};
}

std::string Win32Dialog::AskFileName(bool save, const std::string& title, const std::vector<FileType>& types,
                                     const std::string& folder) {
    // "Description (*.ext)", NUL, "*.ext", NUL, ..., NUL. Any file can be
    // opened; a save keeps to the types, whose extension it adds.
    std::wstring filter;
    auto addFilter = [&filter](const std::string& description, const std::string& pattern) {
        filter += Wide(description + " (" + pattern + ")");
        filter += L'\0';
        filter += Wide(pattern);
        filter += L'\0';
    };
    for (const FileType& t : types) addFilter(t.description, "*." + t.extension);
    if (!save) addFilter("All files", "*.*");
    filter += L'\0';
    const std::wstring wideTitle = Wide(title);
    const std::wstring defaultExtension = types.empty() ? std::wstring() : Wide(types.front().extension);
    const std::wstring start = Wide(!folder.empty() && IsFolder(folder) ? folder : DefaultFolder());
    wchar_t file[MAX_PATH * 4] = L"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hwnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = static_cast<DWORD>(std::size(file));
    ofn.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
    ofn.lpstrTitle = wideTitle.c_str();
    // Saving without an extension takes the chosen type's.
    ofn.lpstrDefExt = defaultExtension.empty() ? nullptr : defaultExtension.c_str();
    // No "Open as read-only" box: a mix is only ever read.
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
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

namespace {

MONITORINFO MainScreen() {
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &screen);
    return screen;
}

}  // namespace

std::optional<WindowPlace> Win32Dialog::GetWindowPlace() {
    if (!m_hwnd) return std::nullopt;
    if (::IsIconic(m_hwnd)) {
        // Minimised, the window is out of sight; its place is the one it comes
        // back to, which the placement gives relative to the main screen's
        // work area.
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (!::GetWindowPlacement(m_hwnd, &placement)) return std::nullopt;
        const MONITORINFO screen = MainScreen();
        return WindowPlace{placement.rcNormalPosition.left + screen.rcWork.left - screen.rcMonitor.left,
                           placement.rcNormalPosition.top + screen.rcWork.top - screen.rcMonitor.top};
    }
    RECT rect;
    if (!::GetWindowRect(m_hwnd, &rect)) return std::nullopt;
    return WindowPlace{rect.left, rect.top};
}

void Win32Dialog::PlaceWindow(const std::optional<WindowPlace>& place) {
    RECT rect;
    if (!m_hwnd || !::GetWindowRect(m_hwnd, &rect)) return;
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    LONG x, y;
    const RECT there = place ? RECT{place->x, place->y, place->x + width, place->y + height} : RECT{};
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    RECT seen;
    const HMONITOR monitor = place ? ::MonitorFromRect(&there, MONITOR_DEFAULTTONULL) : nullptr;
    if (monitor && ::GetMonitorInfoW(monitor, &screen) && ::IntersectRect(&seen, &there, &screen.rcWork)) {
        x = there.left;
        y = there.top;
    } else {
        // First start, or a screen since unplugged.
        const RECT work = MainScreen().rcWork;
        x = work.left + (work.right - work.left - width) / 2;
        y = work.top + (work.bottom - work.top - height) / 2;
    }
    ::SetWindowPos(m_hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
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
        case WM_GETDPISCALEDSIZE: {
            auto& size = *reinterpret_cast<SIZE*>(lParam);
            if (!OnGetDpiScaledSize(LOWORD(wParam), size)) return FALSE;
            ::SetWindowLongPtrA(m_hwnd, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        case WM_DPICHANGED:
            OnDpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            ::SetWindowLongPtrA(m_hwnd, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_GETFONT:
            // The dialog manager answers with the font it made at creation.
            if (!m_dpiFont) return FALSE;
            ::SetWindowLongPtrA(m_hwnd, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(m_dpiFont));
            return TRUE;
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

namespace {

// The dialog font at one DPI and the base units the dialog manager would
// take from it, which turn the template's dialog units into pixels.
struct DpiLayout {
    DlgTemplate dlg;
    HFONT font = nullptr;  // the caller's to keep or delete
    int baseX = 0, baseY = 0;

    // Each value on its own, as the dialog manager converts a template:
    // a control's size, not its far edge, is what it rounds.
    int X(int dialogUnits) const { return ::MulDiv(dialogUnits, baseX, 4); }
    int Y(int dialogUnits) const { return ::MulDiv(dialogUnits, baseY, 8); }
    SIZE Client() const { return {X(dlg.cx), Y(dlg.cy)}; }
};

// The window of each control of `t`, in template order: the dialog manager
// made them in that order, which is the order of the children; a child that
// is not the template's is passed over. Null for a control not found.
std::vector<HWND> ChildrenInTemplateOrder(HWND dialog, const DlgTemplate& t) {
    std::vector<HWND> found;
    found.reserve(t.controls.size());
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child && found.size() < t.controls.size();
         child = ::GetWindow(child, GW_HWNDNEXT))
        if (static_cast<WORD>(::GetDlgCtrlID(child)) == static_cast<WORD>(t.controls[found.size()].id))
            found.push_back(child);
    found.resize(t.controls.size(), nullptr);
    return found;
}

// False when the dialog has no template we can read, or one without a font:
// it then keeps the layout it has.
bool MakeDpiLayout(HWND dialog, int templateId, unsigned dpi, DpiLayout& layout) {
    try {
        layout.dlg = EmbeddedDialogTemplate(templateId);
    } catch (const std::exception&) {
        return false;
    }
    if (layout.dlg.fontPointSize <= 0 || dpi == 0) return false;
    // The face the dialog manager chose for the template's (MS Shell Dlg
    // stands for another), at the template's size in points at the new DPI.
    LOGFONTW lf{};
    const auto current = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
    if (!current || ::GetObjectW(current, sizeof lf, &lf) != sizeof lf) {
        lf = LOGFONTW{};
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        const std::wstring face = platform::Wide(layout.dlg.fontName);
        ::lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    }
    lf.lfHeight = -::MulDiv(layout.dlg.fontPointSize, static_cast<int>(dpi), 72);
    lf.lfWidth = 0;
    layout.font = ::CreateFontIndirectW(&lf);
    if (!layout.font) return false;
    // The average width of the Latin letters, rounded, and their height.
    static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    HDC dc = ::GetDC(dialog);
    const HGDIOBJ old = ::SelectObject(dc, layout.font);
    SIZE letters{};
    const bool measured = ::GetTextExtentPoint32W(dc, kLetters, 52, &letters) != FALSE;
    ::SelectObject(dc, old);
    ::ReleaseDC(dialog, dc);
    layout.baseX = (letters.cx / 26 + 1) / 2;
    layout.baseY = letters.cy;
    if (measured && layout.baseX > 0 && layout.baseY > 0) return true;
    ::DeleteObject(std::exchange(layout.font, nullptr));
    return false;
}

}  // namespace

// The window the template's client area needs at the new DPI, so that the
// rectangle WM_DPICHANGED then suggests already holds it.
bool Win32Dialog::OnGetDpiScaledSize(unsigned dpi, SIZE& size) {
    using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    const auto adjust = UserProc<AdjustFn>("AdjustWindowRectExForDpi");
    DpiLayout layout;
    if (!adjust || !MakeDpiLayout(m_hwnd, m_dialog.GetTemplateId(), dpi, layout)) return false;
    ::DeleteObject(layout.font);
    const SIZE client = layout.Client();
    RECT window{0, 0, client.cx, client.cy};
    if (!adjust(&window, static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_STYLE)), ::GetMenu(m_hwnd) != nullptr,
                static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE)), dpi))
        return false;
    size = {window.right - window.left, window.bottom - window.top};
    return true;
}

// Where the system suggests, which keeps the window on the screen it moved
// to, and then laid out from the template: scaling the present layout by the
// ratio of the DPIs would drift by a pixel with each move.
void Win32Dialog::OnDpiChanged(unsigned dpi, const RECT& suggested) {
    ::SetWindowPos(m_hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    LayOutForDpi(dpi);
}

void Win32Dialog::LayOutForDpi(unsigned dpi) {
    DpiLayout layout;
    if (!MakeDpiLayout(m_hwnd, m_dialog.GetTemplateId(), dpi, layout)) return;
    const std::vector<HWND> children = ChildrenInTemplateOrder(m_hwnd, layout.dlg);
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!children[i]) continue;
        const DlgControl& c = layout.dlg.controls[i];
        // The font first: an edit or a combo box sizes its parts by it.
        ::SendMessageW(children[i], WM_SETFONT, reinterpret_cast<WPARAM>(layout.font), FALSE);
        ::SetWindowPos(children[i], nullptr, layout.X(c.x), layout.Y(c.y), layout.X(c.cx), layout.Y(c.cy),
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (m_dpiFont) ::DeleteObject(m_dpiFont);
    m_dpiFont = layout.font;
    // A suggested rectangle that falls short (a system that asks no
    // WM_GETDPISCALEDSIZE) grows to hold the template; the top left stays.
    const SIZE need = layout.Client();
    RECT client, window;
    if (::GetClientRect(m_hwnd, &client) && ::GetWindowRect(m_hwnd, &window) &&
        (client.right < need.cx || client.bottom < need.cy)) {
        const LONG growX = (std::max)(0L, need.cx - client.right), growY = (std::max)(0L, need.cy - client.bottom);
        ::SetWindowPos(m_hwnd, nullptr, 0, 0, window.right - window.left + growX, window.bottom - window.top + growY,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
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

std::string Win32Dialog::GetDlgItemText(int id) {
    const HWND edit = ::GetDlgItem(m_hwnd, id);
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1, L'\0');
    ::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
    return platform::Utf8(text.c_str());
}

void Win32Dialog::SetDlgItemText(int id, const std::string& text) { ::SetDlgItemTextA(m_hwnd, id, text.c_str()); }

void Win32Dialog::SetLabelOf(int id, const std::string& text) {
    DlgTemplate t;
    try {
        t = EmbeddedDialogTemplate(m_dialog.GetTemplateId());
    } catch (const std::exception&) {
        return;  // a template of the resource compiler's only
    }
    for (const DlgControl& c : t.controls) {
        if (c.id != id) continue;
        const DlgControl* label = LabelOf(t, c);
        if (!label) return;
        const std::size_t at = static_cast<std::size_t>(label - t.controls.data());
        HWND shown = ChildrenInTemplateOrder(m_hwnd, t)[at];
        if (!shown) return;
        ::SetWindowTextW(shown, platform::Wide(text).c_str());
        t.controls[at].text = text;
        NameControl(::GetDlgItem(m_hwnd, id), AccessibleName(t, c));
        return;
    }
}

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
int tonarium::win32::RunModalDialog(CDialogEx& dialog) {
    tonarium::win32::Win32Dialog window(dialog);
    if (window.Create(::GetActiveWindow())) return window.RunModalLoop();
    // Nothing came up on screen: say why, in the system's words in any
    // language (wide text, then UTF-8).
    const DWORD error = ::GetLastError();
    const HWND owner = ::GetActiveWindow();
    wchar_t reason[512] = L"";
    if (error != 0)
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                         static_cast<DWORD>(std::size(reason)), nullptr);
    std::string text = tonarium::platform::Utf8(reason);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    char why[64];
    std::snprintf(why, sizeof why, " (error %lu)", error);
    text = "cannot show the panel from dialog template " + std::to_string(dialog.GetTemplateId()) + ": " +
           (text.empty() ? "the dialog could not be created" : text) + why;
    std::fprintf(stderr, "tonarium: %s\n", text.c_str());
    std::fflush(stderr);
    // A program with a window has no console to read that on. A dialog of
    // the panel's own is reported by the panel, over it.
    if (!owner) {
        text[0] = 'C';
        ::MessageBoxW(nullptr, tonarium::platform::Wide(text).c_str(),
                      tonarium::platform::Wide(tonarium::kMessageTitle).c_str(), MB_OK | MB_ICONERROR);
    }
    return -1;
}
