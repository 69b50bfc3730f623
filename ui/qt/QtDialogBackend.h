// The Qt window of a dialog built from its resource template, and the
// backend through which the dialog drives it: toolkit events become the
// dialog's handlers, control operations become widget calls.
#pragma once

#include "dialog/DialogEx.h"
#include "dialog/DialogTemplate.h"

#include <QDialog>
#include <QIcon>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tonarium::qt {

class Trackbar;
class KeyRouter;
class CloseRequests;

class QtDialogBackend final : public QDialog, public tonarium::DialogBackend {
    Q_OBJECT
public:
    // Builds the window and every control and attaches itself to `dialog`;
    // the dialog's OnInitDialog has not run yet.
    QtDialogBackend(CDialogEx& dialog, const DlgTemplate& dlgTemplate, QWidget* parent = nullptr);
    ~QtDialogBackend() override;

    // OnInitDialog, show, run modally until EndDialog; returns its result.
    int RunModal();
    // OnInitDialog and the initial focus, as RunModal does before it shows
    // the window; for tests that show the window themselves.
    void InitDialog();

    QWidget* Control(int id) const;
    // The controls in template order, static texts included.
    const std::vector<QWidget*>& Controls() const { return m_controls; }

    // Replaces how OpenUrl opens a page (tests); an empty function restores
    // the desktop's browser. The opener returns whether it could.
    static void SetUrlOpener(std::function<bool(const std::string&)> opener);

    // DialogBackend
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
    // music folder, else their documents, else their home.
    static QString DefaultFolder();

    // The dialog's own menu, if it has one, at `globalPos`; returns once it closed.
    void ShowMenu(const QPoint& globalPos);

    // The application icon: the icon group's images at every size.
    static QIcon ApplicationIcon();

public slots:
    // Escape and the caption's close button.
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWidget* CreateControl(const DlgControl& control);
    Trackbar* TrackbarOf(int id) const;
    template <class W>
    W* As(int id) const;
    void SetEditText(int id, const QString& text);

    CDialogEx& m_dialog;
    DlgTemplate m_template;  // as the window was built, with the labels' texts set since
    std::vector<QWidget*> m_controls;
    std::map<int, QWidget*> m_byId;
    std::map<std::uintptr_t, QTimer*> m_timers;
    std::unique_ptr<KeyRouter> m_keys;
    std::unique_ptr<CloseRequests> m_closeRequests;
    bool m_ended = false;
    bool m_painted = false;
};

// The dialogs' modal runner on Qt windows (tonarium::SetModalRunner): needs
// a QApplication.
int RunModalDialog(CDialogEx& dialog);

}  // namespace tonarium::qt
