// The small dialog base the panel is written against. Its control operations
// are addressed by control id and carried out by a window backend (Qt on
// Linux, Win32 on Windows, a fake in tests); the backend in turn calls the
// handlers below when the toolkit reports an event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
struct MSG {
    void* hwnd;
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};
constexpr unsigned WM_KEYDOWN = 0x0100;
constexpr unsigned WM_KEYUP = 0x0101;
constexpr unsigned WM_CHAR = 0x0102;
constexpr unsigned WM_SYSKEYDOWN = 0x0104;
constexpr unsigned WM_SYSKEYUP = 0x0105;
constexpr unsigned VK_SHIFT = 0x10;
constexpr unsigned VK_CONTROL = 0x11;
constexpr unsigned VK_MENU = 0x12;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
#endif

namespace tonarium {

// An entry of the window's own menu: a command, a separator (id 0 and no
// text) or, with a submenu, the entry that opens it.
struct MenuItem {
    int id = 0;
    std::string text;
    bool checked = false;
    std::vector<MenuItem> submenu;
    bool enabled = true;  // a disabled entry only tells something
};

// The title of every message box the panel and its dialogs show: the
// program's name, not the panel's long caption.
inline constexpr char kMessageTitle[] = "Tonarium Mixer";

// The media keys and media controls a player answers.
enum class MediaKey { PlayPause, Play, Pause, Stop, Next, Previous };

// A kind of file a file dialog offers: "Mix files" and "tonmix".
struct FileType {
    std::string description;
    std::string extension;
};

// Where a window stands: its frame's top-left corner in desktop coordinates.
struct WindowPlace {
    int x = 0, y = 0;
    bool operator==(const WindowPlace&) const = default;
};

// What a window backend does for the panel. Every call runs on the window thread.
class DialogBackend {
public:
    virtual ~DialogBackend() = default;

    virtual int GetTrackbarPos(int id) = 0;
    // Clamps into the range and asks for a repaint, as a trackbar does: the
    // paint, and the dialog's OnCustomDraw(id) with it, comes on the window
    // thread's next paint pass (or at once through RedrawNow).
    virtual void SetTrackbarPos(int id, int pos) = 0;
    // No redraw; later positions are clamped to min..max.
    virtual void SetTrackbarRange(int id, int min, int max) = 0;
    // No redraw; RedrawNow shows it.
    virtual void SetTrackbarSelection(int id, int start, int end) = 0;
    // Synchronous repaint of one control; a trackbar's paint calls OnCustomDraw(id).
    virtual void RedrawNow(int id) = 0;

    virtual bool IsChecked(int id) = 0;
    // Sends no click.
    virtual void SetCheck(int id, bool checked) = 0;

    // Keeps the list sorted.
    virtual void AddString(int id, const std::string& text) = 0;
    // Selects the first item that begins with `prefix`, case ignored, from
    // index 0; returns its index or -1. Raises no selection change.
    virtual int SelectString(int id, const std::string& prefix) = 0;
    virtual int GetCurSel(int id) = 0;

    // Writes the unsigned decimal text; the edit's change handler runs
    // (OnEditChange) before this returns, even when the text is the same.
    virtual void SetDlgItemInt(int id, unsigned value) = 0;
    // The text read as a signed decimal; empty or not a number gives 0.
    virtual int GetDlgItemInt(int id) = 0;
    // An edit's text as it stands, in UTF-8.
    virtual std::string GetDlgItemText(int id) = 0;
    virtual void SetDlgItemText(int id, const std::string& text) = 0;
    // Sets the text of the static that labels control `id` (LabelOf in
    // dialog/ControlNames.h), and the control's accessible name with it.
    virtual void SetLabelOf(int id, const std::string& text) = 0;
    virtual void SetWindowText(const std::string& text) = 0;
    // A progress bar's position in thousandths of its length, clamped to 0..1000.
    virtual void SetProgressPos(int id, int permille) = 0;

    // A period below 10 ms runs at 10 ms. Ticks call OnTimer(id).
    virtual void SetTimer(std::uintptr_t id, unsigned periodMs) = 0;
    virtual void KillTimer(std::uintptr_t id) = 0;

    // Asks the desktop to open a web page in the user's browser; false when
    // it could not even ask (no browser, no opener).
    virtual bool OpenUrl(const std::string& url) = 0;
    // Shows the application icon IDR_MAINFRAME in the caption (big) or task bar (small).
    virtual void SetIcon(bool big) = 0;
    virtual void EndDialog(int result) = 0;

    // The platform's own file dialog, modal; the chosen file as UTF-8, or
    // empty when cancelled. Saving gives a name that ends in the extension of
    // the chosen type when the user typed none (one typed with another
    // extension keeps it). Opening offers all files too, after `types`. It
    // starts in `folder`; when that is empty or gone, in the user's music
    // folder, else their documents.
    virtual std::string AskFileName(bool save, const std::string& title, const std::vector<FileType>& types,
                                    const std::string& folder) = 0;
    // A modal message with an OK button, titled kMessageTitle and centred on
    // this dialog, which owns it.
    virtual void ShowMessage(const std::string& text, bool error) = 0;

    // Whether the key `vk` (VK_SHIFT, VK_CONTROL, VK_MENU at least) was down
    // when the keyboard message being handled was sent, as GetKeyState tells.
    virtual bool IsKeyDown(unsigned vk) = 0;

    // Runs `task` on the window thread soon, after the current handler;
    // callable from any thread. Dropped once the window has gone.
    virtual void Post(std::function<void()> task) = 0;
    // Shows the window in front of the others, restored if minimised.
    virtual void BringToFront() = 0;

    // Where the window is, or was before it was minimised; none when it
    // cannot be told.
    virtual std::optional<WindowPlace> GetWindowPlace() = 0;
    // Before the window first shows: puts it at `place` when some of it is
    // then on a screen's work area, and otherwise (none, or a screen since
    // unplugged) centres it on the main screen's work area.
    virtual void PlaceWindow(const std::optional<WindowPlace>& place) = 0;
};

}  // namespace tonarium

class CDialogEx {
public:
    explicit CDialogEx(int templateId) : m_nTemplateId(templateId) {}
    CDialogEx(const CDialogEx&) = delete;
    CDialogEx& operator=(const CDialogEx&) = delete;
    virtual ~CDialogEx() = default;

    int GetTemplateId() const { return m_nTemplateId; }

    // Runs the dialog until it ends, through the runner the window backend
    // gave (SetModalRunner); -1 when it could not come up.
    int DoModal();

    // Called by the backend once its window and controls exist, before
    // OnInitDialog, and with null when the window has gone.
    void AttachBackend(tonarium::DialogBackend* backend) {
        if (!backend && m_pBackend) OnWindowGone();
        m_pBackend = backend;
    }
    tonarium::DialogBackend* GetBackend() const { return m_pBackend; }

    // Handlers the backend calls.
    virtual bool OnInitDialog() { return true; }
    virtual void OnCustomDraw(int /*id*/) {}
    virtual void OnClicked(int id) {
        if (id == IDOK) OnOK();
        if (id == IDCANCEL) OnCancel();
    }
    virtual void OnEditChange(int /*id*/) {}
    virtual void OnSelChange(int /*id*/) {}
    virtual void OnTimer(std::uintptr_t /*id*/) {}
    // Sees every keyboard message before any control; true means handled.
    virtual bool PreTranslateMessage(MSG* /*msg*/) { return false; }
    // The window became the active one, or stopped being it: the key-ups of
    // keys held now go to another window.
    virtual void OnActivate(bool /*active*/) {}
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // The window's own menu (the system menu on Windows, a context menu on
    // Linux), asked for each time it opens; none by default.
    virtual std::vector<tonarium::MenuItem> GetMenuItems() { return {}; }
    virtual void OnMenuCommand(int /*id*/) {}
    // A media key that reached the window (Windows: WM_APPCOMMAND).
    virtual void OnMediaKey(tonarium::MediaKey /*key*/) {}
    // The window system asked to close the window while a dialog of its own
    // blocks it; ignored by default, as the toolkits do.
    virtual void OnCloseWhileBlocked() {}
    // The window is going: its controls may be gone already, and nothing
    // posted to it from now on runs.
    virtual void OnWindowGone() {}

protected:
    tonarium::DialogBackend& Backend() const { return *m_pBackend; }
    void EndDialog(int result) {
        if (m_pBackend) m_pBackend->EndDialog(result);
    }

private:
    int m_nTemplateId;
    tonarium::DialogBackend* m_pBackend = nullptr;
};

namespace tonarium {

// Puts a dialog on screen and runs it until it ends: its result, or -1 when
// it could not come up, the reason said on stderr. The program gives its
// window backend's at start-up, before any dialog runs.
using ModalRunner = int (*)(CDialogEx& dialog);
void SetModalRunner(ModalRunner runner);

}  // namespace tonarium
