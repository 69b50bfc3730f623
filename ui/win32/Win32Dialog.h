// The Win32 window backend: the panel's dialog built from its resource
// template, control operations as the controls' own messages, and the
// notifications routed back to the dialog's handlers.
#pragma once

#include "dialog/DialogEx.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tonarium::win32 {

class Win32Dialog final : public DialogBackend {
public:
    explicit Win32Dialog(CDialogEx& dialog);
    Win32Dialog(const Win32Dialog&) = delete;
    Win32Dialog& operator=(const Win32Dialog&) = delete;
    ~Win32Dialog() override;

    // Creates the dialog from its template, visible and modeless, owned by
    // `owner` (may be null); the dialog's OnInitDialog has run on return.
    // False, with the system's error code in GetLastError, when it could not.
    bool Create(HWND owner);
    // Pumps the thread's messages until the dialog ends, then destroys it.
    int RunModalLoop();
    // What the loop does with each message before it dispatches it: the
    // dialog's PreTranslateMessage, then the dialog manager's keys. True when
    // one of them took it.
    bool PreTranslate(MSG& msg);
    void Destroy();
    HWND Hwnd() const { return m_hwnd; }

    int GetTrackbarPos(int id) override;
    void SetTrackbarPos(int id, int pos) override;
    void SetTrackbarRange(int id, int min, int max) override;
    void SetTrackbarSelection(int id, int start, int end) override;
    void RedrawNow(int id) override;
    bool IsChecked(int id) override;
    void SetCheck(int id, bool checked) override;
    void AddString(int id, const std::string& text) override;
    int SelectString(int id, const std::string& prefix) override;
    int GetCurSel(int id) override;
    void SetDlgItemInt(int id, unsigned value) override;
    int GetDlgItemInt(int id) override;
    std::string GetDlgItemText(int id) override;
    void SetDlgItemText(int id, const std::string& text) override;
    void SetLabelOf(int id, const std::string& text) override;
    void SetWindowText(const std::string& text) override;
    void SetProgressPos(int id, int permille) override;
    void SetTimer(std::uintptr_t id, unsigned periodMs) override;
    void KillTimer(std::uintptr_t id) override;
    bool OpenUrl(const std::string& url) override;
    void SetIcon(bool big) override;
    void EndDialog(int result) override;
    std::string AskFileName(bool save, const std::string& title, const std::vector<FileType>& types,
                            const std::string& folder) override;
    void ShowMessage(const std::string& text, bool error) override;
    void Post(std::function<void()> task) override;
    void BringToFront() override;
    bool IsKeyDown(unsigned vk) override;
    std::optional<WindowPlace> GetWindowPlace() override;
    void PlaceWindow(const std::optional<WindowPlace>& place) override;

    // Where a file dialog starts without a folder of its own: the user's
    // Music folder, else Documents; empty when neither is known.
    static std::string DefaultFolder();

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool OnCommand(WPARAM wParam, LPARAM lParam);
    bool OnNotify(const NMHDR& header);
    bool OnPaintIconic();
    bool OnAppCommand(LPARAM lParam);
    void RunPostedTask();
    // The window has gone: the tasks still waiting are dropped, and so is any
    // posted from now on.
    void DropPostedTasks();
    // The dialog's own menu entries, after the system menu's, as the dialog
    // gives them now.
    void RebuildSystemMenu();
    // A move to a screen of another DPI: the window size the dialog needs
    // there, and then the dialog laid out again from its template at that DPI.
    bool OnGetDpiScaledSize(unsigned dpi, SIZE& size);
    void OnDpiChanged(unsigned dpi, const RECT& suggested);
    void LayOutForDpi(unsigned dpi);
    HWND Item(int id) const { return ::GetDlgItem(m_hwnd, id); }

    CDialogEx& m_dialog;
    // Set and cleared on the window thread under m_postMutex, so that Post
    // may read it from any thread.
    HWND m_hwnd = nullptr;
    std::mutex m_postMutex;
    std::deque<std::function<void()>> m_posted;  // one posted message each
    HWND m_owner = nullptr;
    HICON m_icon = nullptr;
    bool m_ended = false;
    int m_result = -1;
    int m_systemMenuBase = -1;  // how many entries the system menu has of its own
    // The dialog font made for a DPI the dialog moved to; the dialog manager
    // owns the one it was created with.
    HFONT m_dpiFont = nullptr;
};

// The dialogs' modal runner on Win32 windows (tonarium::SetModalRunner):
// modal the way the dialog manager's own loop is.
int RunModalDialog(CDialogEx& dialog);

}  // namespace tonarium::win32
